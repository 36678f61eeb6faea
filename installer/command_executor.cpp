/*
 * Runs the list line the user chose from the shared InstallerState selection: the Info screen, a
 * registry recovery, or a package. For a package, RunCommandExecutor sets packageRunning, opens
 * the [command] section of the package's description file on the stick and hands it to RunLines.
 * RunLines splits each line with CommandTokens and calls the handler FindCommand returns, until a
 * handler stops the run or the section ends in the implied "exit". IniSectionReader keeps its
 * place between calls: the first call names file and section, later calls with null arguments and
 * kIniSectionNext fetch the following lines.
 */
#include "installer/command_executor.h"

#include <string>
#include <vector>

#include "installer/autostart_files.h"
#include "installer/command_table.h"
#include "installer/ini_reader.h"
#include "installer/installer_state.h"
#include "installer/main_window.h"
#include "installer/package_list.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace installer {
namespace {

constexpr char kCommandSection[] = "[command]";
constexpr char kImpliedExit[] = "exit";
constexpr int kSectionAttempts = 6;
constexpr char16_t kDescriptionFileFormat[] = u"\\%s\\%s\\%s";
constexpr char16_t kBackupFolderFormat[] = u"\\%s\\Backup";
constexpr char16_t kRestoreToolFormat[] = u"%s\\backuprestorewpreg.exe";
constexpr char16_t kRestoreTargetFormat[] = u"\\%s\\wpregbackup.dat";
constexpr char16_t kRestoreSourceFormat[] = u"%s\\%s_wpregbackup.dat";
constexpr char16_t kRestoreArgument[] = u"restore";
constexpr uint32_t kRestorePollMs = 100;
constexpr char16_t kInternMarkFormat[] = u"\\%s\\INTERN.TXT";
constexpr const char16_t* kStorageRoots[] = {u"harddisk", u"harddisk2", u"harddisk3", u"harddisk4"};
constexpr char16_t kRefusedLineDebug[] = u"command line refused, a word is too long: %s\r\n";

// The folder name is cut to 999 CP1252 bytes before "\<stickRoot>\<folder>\<description file>" is
// built. The path is returned in CP1252 for IniSectionReader.
std::string ToDescriptionPath(const Selection& package) {
    std::string folder = ce::ToCp1252(package.folderName);
    if (folder.size() >= 1000) folder.resize(999);
    return ce::ToCp1252(ce::Format(kDescriptionFileFormat, State().stickRoot, ce::FromCp1252(folder),
                                   DescriptionFileName(package.kind)));
}

// The first line of the [command] section; the stick may answer late, so the section is tried six times.
const char* OpenCommandSection(const std::string& path) {
    // The six attempts follow each other with no pause between them.
    for (int attempt = 0; attempt < kSectionAttempts; ++attempt) {
        if (const char* line = IniSectionReader(path.c_str(), kCommandSection, kIniSectionStart)) return line;
    }
    return nullptr;
}

// Variant 1 ends fatally with text_no_command_2; every other variant ends with text_no_command and
// a switch-off.
void ReportNoCommands() {
    if (State().variant.load() != 1) {
        AskUser(kErrorEndSwitchOff, FormatLanguageText(u"text_no_command"));
    } else {
        AskUser(kFatalEnd, FormatLanguageText(u"text_no_command_2"));
    }
}

// Runs the lines of the section; every run ends with "exit" unless a command ended it before.
void RunLines(const char* firstLine, const Selection& package, const ce::Rect& clientRect) {
    // Each run has its own table: a run that a warning ended may still be returning while the next one
    // starts.
    CommandTokens tokens;
    std::vector<std::string> logoFiles;
    const char* next = firstLine;
    for (;;) {
        // When the section has no more lines, `next` is null and the line becomes "exit", so the
        // exit handler runs once at the end.
        std::string line = next ? next : kImpliedExit;
        // Logo files named by a previous line must not reach this line's handler.
        logoFiles.clear();
        if (!tokens.Split(line)) {
            // A word the token table can't hold: the line can't run as written, so the stick must not pass.
            ce::DebugPrint(kRefusedLineDebug, line.substr(0, 80));
            ReportInvalidParameters(line, true);
            return;
        }
        // A first word that no command knows is skipped, and the run goes on.
        if (CommandHandler handler = FindCommand(tokens[0])) {
            CommandContext context{tokens, line, clientRect, logoFiles, package};
            int32_t result = handler(context);
            // kCommandStop ends the run with packageRunning untouched; kCommandRunOver also clears
            // it.
            if (result == kCommandStop) return;
            if (result == kCommandRunOver) {
                State().packageRunning = 0;
                return;
            }
        }
        // After the implied "exit", `next` is still null, so the loop ends there. ProgramEnding
        // lets a shutdown cut the run between lines.
        if (!next || ProgramEnding()) return;
        next = IniSectionReader(nullptr, nullptr, kIniSectionNext);
    }
}

// Needs both the tool and this terminal's backup (named after the serial identifier) on the stick.
// It moves the backup to the stick root's wpregbackup.dat, after deleting any old one so the move
// can succeed. It then starts the tool with "restore" and polls every 100 ms until the tool exits.
// It returns false at the first failing step and true whatever exit code the tool gave.
bool RestoreRegistryBackup() {
    const InstallerState& state = State();
    ce::WString backupFolder = ce::Format(kBackupFolderFormat, state.stickRoot);
    ce::WString tool = ce::Format(kRestoreToolFormat, backupFolder);
    if (!ce::FileExists(tool)) return false;
    ce::WString target = ce::Format(kRestoreTargetFormat, state.stickRoot);
    ce::WString source = ce::Format(kRestoreSourceFormat, backupFolder, state.serialIdentifier);
    if (!ce::FileExists(source)) return false;
    ce::DeleteFile(target);
    if (!ce::MoveFile(source, target)) return false;
    ce::Process process;
    if (!process.Start(tool, kRestoreArgument)) return false;
    while (process.ExitCode() == ce::kStillActive) ce::Sleep(kRestorePollMs);
    return true;
}

}  // namespace

void RunCommandExecutor() {
    InstallerState& state = State();
    ce::Hwnd main = state.mainWindow.load();
    // The progress timer runs for the whole command run, started before any branch is taken.
    ce::SetTimer(main, kProgressTimer, kProgressPeriodMs, nullptr);
    ce::Rect clientRect;
    ce::GetClientRect(main, &clientRect);
    ShowStatusText(u"text_command");
    // The run works on its own copy of the selection.
    const Selection package = state.selection;
    int32_t infoLine = (package.registryRecovery ? package.recoveryLineCount : 0) + package.shownEntryCount;
    if (package.chosenLine == infoLine) {
        ShowStatusText(u"text_info");
        SendEndMessage(kInfoScreen, u"");
        return;
    }
    if (package.registryRecovery && package.chosenLine < package.recoveryLineCount) {
        RunRegistryRestore();
        return;
    }
    // On variant 3 the other storage roots are marked before the package's lines run.
    if (state.variant.load() == 3) MarkOtherStorageRoots(state.stickRoot);
    state.packageRunning = 1;
    std::string path = ToDescriptionPath(package);
    const char* firstLine = OpenCommandSection(path);
    if (!firstLine) {
        ReportNoCommands();
        return;
    }
    RunLines(firstLine, package, clientRect);
}

// The autostart files are put back only after a successful restore, and the end message follows a
// one-second pause. Variant 3 uses the texts without the _2 suffix.
void RunRegistryRestore() {
    bool variant3 = State().variant.load() == 3;
    if (!RestoreRegistryBackup()) {
        SendEndMessage(kErrorEndSwitchOff, FormatLanguageText(variant3 ? u"text_restore_not_successful"
                                                                       : u"text_restore_not_successful_2"));
        return;
    }
    RestoreAutostartFiles();
    ce::Sleep(1000);
    SendEndMessage(kNoteEndSwitchOff, FormatLanguageText(variant3 ? u"text_restore" : u"text_restore_2"));
}

// Skips roots whose folder doesn't exist and the stick's own root, compared without case. Each
// remaining root gets INTERN.TXT created anew (CreateAlways), closed at once so it stays empty,
// then marked read-only.
void MarkOtherStorageRoots(ce::WStringView stickRoot) {
    for (const char16_t* root : kStorageRoots) {
        ce::WString folder = ce::WString(u"\\") + root;
        if (!ce::DirectoryExists(folder) || ce::WEqualNoCase(root, stickRoot)) continue;
        ce::WString mark = ce::Format(kInternMarkFormat, root);
        ce::File file(mark, ce::OpenMode::CreateAlways);
        file.Close();
        ce::SetFileAttributes(mark, ce::kAttrReadOnly);
    }
}

}  // namespace installer
