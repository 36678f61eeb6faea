// The install packages on the stick: folders "Install*" beside the program holding install.ini and/or
// install_backup_restore.ini, the list dialog that shows them, and the choice the user (or "-auto:") made.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "installer/installer_state.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace installer {

struct PackageEntry {
    int32_t listPosition = -1;  // line of the list box; -1 when the entry has no list text
    ce::WString folderName;
    ce::WString listText;
    int32_t kind = kInstallPackage;
};

// The entries of the last showing of the list; every operation holds the list's lock.
class PackageList {
  public:
    size_t Count();
    // The entry at `position` (counted from 1); nothing when past the end.
    std::optional<PackageEntry> Get(size_t position);
    size_t Append(PackageEntry entry);
    void SetListPosition(size_t position, int32_t listPosition, ce::WStringView listText);
    void Empty();
    // The first entry shown at `listPosition`.
    std::optional<PackageEntry> FindByListPosition(int32_t listPosition);

  private:
    ce::CriticalSection lock_;
    std::vector<std::unique_ptr<PackageEntry>> entries_;
};

PackageList& Packages();

// The description file of a package kind: "install.ini" or "install_backup_restore.ini".
const char16_t* DescriptionFileName(int32_t kind);

// Finds the packages under the stick root, in the order the file system returns the folders.
void FindPackages(PackageList& list, ce::WStringView stickRoot);

// The text of an entry's line in the list, from its description file; empty when it has none and is not
// shown.
ce::WString PackageListText(ce::WStringView stickRoot, const PackageEntry& entry);

// The entry that "-auto:FOLDER" chooses: the first whose folder name equals `folder` exactly. It starts only
// when it is shown (has a list text); otherwise the list stays open.
std::optional<PackageEntry> FindAutoStartEntry(PackageList& list, ce::WStringView folder);

// Shows the list dialog on the main window; 1 when a line was chosen with Return (or by "-auto:").
intptr_t ShowPackageListDialog(ce::Hwnd mainWindow);

}  // namespace installer
