/*
 * Searches the stick's packages as the installer does and says why -auto's folder would not start:
 * a package without list text, a folder whose name differs in case, a folder without a description
 * file, or no folder at all. An empty text means the installer starts it.
 */
#include "sim/pkgcheck/auto_folder.h"

#include "installer/package_list.h"
#include "platform/fs.h"

namespace pkgcheck {

std::string AutoFolderRefusal(const std::string& stickName, const std::string& folder) {
    const ce::WString root = ce::FromUtf8(stickName);
    const ce::WString wanted = ce::FromUtf8(folder);
    installer::PackageList list;
    installer::FindPackages(list, root);
    if (std::optional<installer::PackageEntry> entry = installer::FindAutoStartEntry(list, wanted)) {
        // A package that is found still needs list text from its description file; without it the
        // installer shows nothing and its list stays open.
        if (!installer::PackageListText(root, *entry).empty()) return {};
        return "the package " + folder + " has no list text in [global] of its " +
               ce::ToUtf8(installer::DescriptionFileName(entry->kind)) +
               ": the installer does not show it and leaves its list open";
    }
    // The stick's file system ignores case; the installer compares the folder name exactly.
    for (const ce::FindData& found : ce::FindFiles(u"\\" + root + u"\\" + wanted)) {
        if (!(found.attributes & ce::kAttrDirectory)) continue;
        if (found.name != wanted)
            return "no package folder " + folder +
                   " on the stick; the installer compares names exactly and " + "the stick has " +
                   ce::ToUtf8(found.name);
        // The name fits exactly but no package was found there; the hint about the Install prefix
        // is added only when the folder's name does not begin with it, compared with case.
        return "the folder " + folder + " holds neither install.ini nor install_backup_restore.ini" +
               (folder.rfind("Install", 0) == 0 ? "" : " and its name does not begin with Install");
    }
    return "no package folder " + folder + " on the stick";
}

}  // namespace pkgcheck
