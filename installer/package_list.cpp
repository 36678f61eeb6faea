/*
 * Finds the packages on the stick and runs the dialog in which one is chosen. FindPackages scans
 * the stick-root folders that match Install*. Each install.ini adds an install entry, and each
 * backup/restore file adds a backup entry and a restore entry, to one locked, process-wide
 * PackageList. Opening the dialog fills the list box in a fixed order: recovery lines, one line
 * per entry with a list text, then Info. Each entry stores the list-box index of its line, so the
 * chosen line maps back to a folder and kind in State().selection, either by "-auto:" or by
 * OK/Cancel.
 */
#include "installer/package_list.h"

#include <algorithm>
#include <array>

#include "installer/ini_reader.h"
#include "installer/language_text.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/window_controls.h"

namespace installer {
namespace {

constexpr char16_t kInstallIni[] = u"install.ini";
constexpr char16_t kBackupRestoreIni[] = u"install_backup_restore.ini";
constexpr char16_t kPackagePattern[] = u"\\%s\\Install*";
constexpr char16_t kPackageFileFormat[] = u"\\%s\\%s\\%s";
constexpr char16_t kMissingFileDebug[] = u"File %s in Folder \\%s\\%s not found. Error:%d\r\n";
constexpr char16_t kBackupFolderFormat[] = u"\\%s\\Backup";
constexpr char16_t kRegistryBackupFormat[] = u"%s\\%s_wpregbackup.dat";
constexpr char16_t kRecoveryKeyFormat[] = u"text_registry_recovery_%d";
constexpr char16_t kInfoLine[] = u"Info";
constexpr char kGlobalSection[] = "[global]";
constexpr char16_t kFontFace[] = u"Microsoft Sans Serif";

constexpr int kListBoxId = 1002;
constexpr int kTitleId = 1008;
constexpr int kVersionId = 1006;
constexpr int kMakerLogoId = 1007;
constexpr int kCustomerLogoId = 1009;

constexpr int kDialogWidth = 300;
constexpr int kDialogHeight = 220;

// The [global] key that holds the list text depends on the kind: backup, restore, or anything else
// as install.
const char* ListKeyOf(int32_t kind) {
    switch (kind) {
        case kBackupEntry:
            return "ListEntryBackup";
        case kRestoreEntry:
            return "ListEntryRestore";
        default:
            return "ListEntry";
    }
}

// The customer logo is created hidden (style 0) at the maker logo's place; SetTitle swaps the two
// for variant 3.
const ce::DialogControl kControls[] = {
    {kListBoxId, ce::kListBoxClass, u"", ce::kWsVisible | ce::kWsBorder | ce::kWsVScroll | ce::kWsTabStop, 10,
     40, 280, 170},
    {kTitleId, ce::kStaticClass, u"", ce::kWsVisible, 10, 5, 200, 16},
    {kVersionId, ce::kStaticClass, u"", ce::kWsVisible, 10, 22, 100, 16},
    {kMakerLogoId, ce::kStaticClass, u"", ce::kWsVisible, 220, 5, 70, 30},
    {kCustomerLogoId, ce::kStaticClass, u"", 0, 220, 5, 70, 30},
};

const ce::DialogTemplate kListDialog = {
    u"", 0, 0, kDialogWidth, kDialogHeight, kControls, static_cast<int>(std::size(kControls))};

// Large only when the client is wider than 600 pixels and display byte 3 is 24 or 32, the same
// byte test the main window uses for its larger font.
bool LargeDisplay(ce::Hwnd mainWindow) {
    ce::Rect client;
    ce::GetClientRect(mainWindow, &client);
    const hwid::BiosFunctions& bios = State().bios;
    if (client.right - client.left <= 600 || !bios.getInfoDat) return false;
    std::array<uint8_t, hwid::kInfoDatBufferSize> record{};
    bios.getInfoDat(hwid::kInfoDatDisplayRecord, record.data(), static_cast<int32_t>(record.size()));
    return record[3] == 24 || record[3] == 32;
}

void LayOut(ce::Hwnd dialog, ce::Hwnd mainWindow) {
    ce::Rect client;
    ce::GetClientRect(mainWindow, &client);
    int clientWidth = client.right - client.left;
    int clientHeight = client.bottom - client.top;
    ce::Rect box;
    ce::GetWindowRect(dialog, &box);
    // On a large display the box takes the whole client size, so the centering below yields (0,0).
    if (LargeDisplay(mainWindow)) {
        ce::MoveWindow(dialog, box.left, box.top, clientWidth, clientHeight, false);
        ce::Hwnd list = ce::GetDlgItem(dialog, kListBoxId);
        ce::Rect listRect;
        ce::GetWindowRect(list, &listRect);
        ce::MoveWindow(list, listRect.left, listRect.top, 600, 360, false);
        ce::MoveWindow(ce::GetDlgItem(dialog, kCustomerLogoId), 480, 10, 70, 30, false);
        ce::SendMessage(list, ce::kWmSetFont,
                        reinterpret_cast<ce::WParam>(ce::CreateFont(24, 400, kFontFace)), 0);
        // The rect is read again so the centering uses the new size.
        ce::GetWindowRect(dialog, &box);
    }
    int width = box.right - box.left;
    int height = box.bottom - box.top;
    // Centers the box in the client area. A 300x220 box in a 320x240 client lands at (10,10);
    // max(0, ...) keeps the top-left corner visible when the box is larger than the client.
    ce::MoveWindow(dialog, std::max(0, (clientWidth - width) / 2), std::max(0, (clientHeight - height) / 2),
                   width, height, false);
}

// Variants 1 and 2 hide the maker logo; variant 3 also shows the customer logo. Any other variant
// keeps the default title and the maker logo.
void SetTitle(ce::Hwnd dialog) {
    int variant = State().variant.load();
    const char16_t* title = u"QX-Terminal-Installer";
    if (variant == 1 || variant == 2) {
        title = u"Terminal-Installer";
        ce::ShowWindow(ce::GetDlgItem(dialog, kMakerLogoId), ce::kSwHide);
    } else if (variant == 3) {
        title = u"Korvane-Installer";
        ce::ShowWindow(ce::GetDlgItem(dialog, kMakerLogoId), ce::kSwHide);
        ce::ShowWindow(ce::GetDlgItem(dialog, kCustomerLogoId), ce::kSwShow);
    }
    ce::SetDlgItemText(dialog, kTitleId, title);
    ce::SetDlgItemText(dialog, kVersionId, kProgramVersion);
}

// Returns the list-box result for the new line, which AddPackageLines stores as the entry's list
// position.
ce::LResult AddLine(ce::Hwnd list, ce::WStringView text) {
    ce::WString line(text);
    return ce::SendMessage(list, ce::kLbAddString, 0, reinterpret_cast<ce::LParam>(line.c_str()));
}

// The registry backup of this terminal on the stick offers the recovery lines at the head of the list.
void AddRecoveryLines(ce::Hwnd list, Selection& selection) {
    const InstallerState& state = State();
    ce::WString backupFolder = ce::Format(kBackupFolderFormat, state.stickRoot);
    // With root "S" and serial "123", the file looked for is "\S\Backup\123_wpregbackup.dat".
    if (!ce::FileExists(ce::Format(kRegistryBackupFormat, backupFolder, state.serialIdentifier))) return;
    // Set as soon as the backup exists, even if none of the three language texts is found.
    selection.registryRecovery = true;
    for (int n = 1; n <= 3; ++n) {
        ce::WString text = LanguageText(ce::Format(kRecoveryKeyFormat, n));
        // Missing language texts are skipped, so 0 to 3 recovery lines appear. They take the first
        // indices and have no package entry.
        if (text.empty()) continue;
        AddLine(list, text);
        ++selection.recoveryLineCount;
    }
}

void AddPackageLines(ce::Hwnd list, Selection& selection) {
    PackageList& packages = Packages();
    for (size_t position = 1; position <= packages.Count(); ++position) {
        std::optional<PackageEntry> entry = packages.Get(position);
        if (!entry) break;
        ce::WString listText = PackageListText(State().stickRoot, *entry);
        // Entries without a list text get position -1, which FindByListPosition never matches, so
        // they cannot be chosen.
        if (listText.empty()) {
            packages.SetListPosition(position, -1, u"");
            continue;
        }
        packages.SetListPosition(position, static_cast<int32_t>(AddLine(list, listText)), listText);
        ++selection.shownEntryCount;
    }
}

// "-auto:" chooses the first entry of that folder that has a line of its own.
bool ChooseAutomatically(ce::Hwnd dialog, Selection& selection) {
    const ce::WString& folder = State().autoFolder;
    if (folder.empty()) return false;
    std::optional<PackageEntry> entry = FindAutoStartEntry(Packages(), folder);
    // Only the first entry of the folder is examined; if it has no line, no automatic choice is
    // made.
    if (!entry || entry->listPosition < 0) return false;
    selection.chosenLine = entry->listPosition;
    selection.hasEntry = true;
    selection.folderName = entry->folderName;
    selection.listText = entry->listText;
    selection.kind = entry->kind;
    // Ending with OK from inside the init message closes the dialog before the user sees it, and
    // ShowListAndRun then starts the executor.
    State().automaticMode = 1;
    ce::EndDialog(dialog, ce::kIdDialogOk);
    return true;
}

// The order matters. The selection is reset and the entries are found again before any line is
// added. Recovery lines take the lowest indices, Info comes last, and the automatic choice runs
// only once every list position is set.
void InitialiseDialog(ce::Hwnd dialog, ce::Hwnd mainWindow) {
    ce::Hwnd list = ce::GetDlgItem(dialog, kListBoxId);
    LayOut(dialog, mainWindow);
    SetTitle(dialog);
    Selection& selection = State().selection;
    selection = Selection();
    FindPackages(Packages(), State().stickRoot);
    AddRecoveryLines(list, selection);
    AddPackageLines(list, selection);
    AddLine(list, kInfoLine);
    ce::SendMessage(list, ce::kLbSetCurSel, 0, 0);
    ChooseAutomatically(dialog, selection);
}

void StoreChoice(ce::Hwnd dialog, intptr_t code) {
    ce::Hwnd list = ce::GetDlgItem(dialog, kListBoxId);
    Selection& selection = State().selection;
    // OK and Cancel both store the current line. Recovery lines and Info have no entry, so
    // hasEntry is false, the kind falls back to install, and chosenLine tells the caller which
    // line it was.
    selection.chosenLine = static_cast<int32_t>(ce::SendMessage(list, ce::kLbGetCurSel, 0, 0));
    std::optional<PackageEntry> entry = Packages().FindByListPosition(selection.chosenLine);
    selection.hasEntry = entry.has_value();
    selection.folderName = entry ? entry->folderName : ce::WString();
    selection.listText = entry ? entry->listText : ce::WString();
    selection.kind = entry ? entry->kind : kInstallPackage;
    ce::SendMessage(list, ce::kLbResetContent, 0, 0);
    ce::EndDialog(dialog, code);
}

// The main window is taken from wParam at init, and the return value 1 marks the message as
// handled.
intptr_t ListDialogProc(ce::Hwnd dialog, uint32_t message, ce::WParam wParam, ce::LParam) {
    if (message == ce::kWmInitDialog) {
        InitialiseDialog(dialog, reinterpret_cast<ce::Hwnd>(wParam));
        return 1;
    }
    if (message == ce::kWmCommand) {
        int command = ce::LoWord(wParam);
        if (command == ce::kIdDialogOk || command == ce::kIdDialogCancel) {
            StoreChoice(dialog, command);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Each method takes lock_, so the dialog thread and other threads can use the list at the same
// time. Positions are 1-based.
size_t PackageList::Count() {
    ce::CriticalSectionLock lock(lock_);
    return entries_.size();
}

std::optional<PackageEntry> PackageList::Get(size_t position) {
    ce::CriticalSectionLock lock(lock_);
    if (position == 0 || position > entries_.size()) return std::nullopt;
    // Returns a copy of the entry, so callers can read it after the lock is released; 0 or a
    // position past the end gives nullopt.
    return *entries_[position - 1];
}

size_t PackageList::Append(PackageEntry entry) {
    ce::CriticalSectionLock lock(lock_);
    entries_.push_back(std::make_unique<PackageEntry>(std::move(entry)));
    // The new entry's 1-based position is the new size.
    return entries_.size();
}

void PackageList::SetListPosition(size_t position, int32_t listPosition, ce::WStringView listText) {
    ce::CriticalSectionLock lock(lock_);
    if (position == 0 || position > entries_.size()) return;
    entries_[position - 1]->listPosition = listPosition;
    entries_[position - 1]->listText = ce::WString(listText);
}

void PackageList::Empty() {
    ce::CriticalSectionLock lock(lock_);
    entries_.clear();
}

std::optional<PackageEntry> PackageList::FindByListPosition(int32_t listPosition) {
    ce::CriticalSectionLock lock(lock_);
    for (const auto& entry : entries_) {
        // A negative position never matches, so unlisted entries (-1) are never returned.
        if (entry->listPosition == listPosition && listPosition >= 0) return *entry;
    }
    return std::nullopt;
}

// One function-local static list serves the dialog and every other caller.
PackageList& Packages() {
    static PackageList list;
    return list;
}

// Backup and restore entries share the backup/restore file; only the install kind reads
// install.ini.
const char16_t* DescriptionFileName(int32_t kind) {
    return kind == kInstallPackage ? kInstallIni : kBackupRestoreIni;
}

// The list is emptied first, so each dialog opening rebuilds it. With root "S" and folder
// "Install1", "\S\Install1\install.ini" is checked. A folder with both files gives three entries
// in order: install, backup, restore.
void FindPackages(PackageList& list, ce::WStringView stickRoot) {
    list.Empty();
    for (const ce::FindData& found : ce::FindFiles(ce::Format(kPackagePattern, stickRoot))) {
        if (!(found.attributes & ce::kAttrDirectory)) continue;
        // The attributes tell why a description file is missing (the error code of the debug line).
        uint32_t attributes =
            ce::GetFileAttributes(ce::Format(kPackageFileFormat, stickRoot, found.name, kInstallIni));
        // Read directly after GetFileAttributes, before FileExists can replace the error code.
        uint32_t installError = ce::GetLastError();
        // A directory named install.ini does not count as a description file.
        bool hasInstall = attributes != ce::kInvalidAttributes && !(attributes & ce::kAttrDirectory);
        if (hasInstall) list.Append(PackageEntry{-1, found.name, {}, kInstallPackage});
        if (ce::FileExists(ce::Format(kPackageFileFormat, stickRoot, found.name, kBackupRestoreIni))) {
            list.Append(PackageEntry{-1, found.name, {}, kBackupEntry});
            list.Append(PackageEntry{-1, found.name, {}, kRestoreEntry});
        }
        if (!hasInstall) ce::DebugPrint(kMissingFileDebug, kInstallIni, stickRoot, found.name, installError);
    }
}

// The path is converted to code page 1252 for the narrow INI reader, and the value is converted
// back. A missing value gives an empty text, so the entry gets no line.
ce::WString PackageListText(ce::WStringView stickRoot, const PackageEntry& entry) {
    std::string path = ce::ToCp1252(
        ce::Format(kPackageFileFormat, stickRoot, entry.folderName, DescriptionFileName(entry.kind)));
    std::optional<std::string> text = IniReadValueA(path, kGlobalSection, ListKeyOf(entry.kind));
    return text ? ce::FromCp1252(*text) : ce::WString();
}

// Walks positions from 1 and returns the first entry whose folder name matches exactly, whatever
// its kind.
std::optional<PackageEntry> FindAutoStartEntry(PackageList& list, ce::WStringView folder) {
    for (size_t position = 1; position <= list.Count(); ++position) {
        std::optional<PackageEntry> entry = list.Get(position);
        if (entry && entry->folderName == folder) return entry;
    }
    return std::nullopt;
}

// Modal; it returns the code passed to EndDialog, which is OK or Cancel from StoreChoice, or OK
// from the automatic choice.
intptr_t ShowPackageListDialog(ce::Hwnd mainWindow) {
    return ce::DialogBoxIndirect(mainWindow, kListDialog, ListDialogProc, 0);
}

}  // namespace installer
