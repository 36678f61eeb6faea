// copy and delete: single files onto the terminal, and files and folder trees off it.
#include "installer/commands_files.h"

#include <algorithm>
#include <iterator>

#include "hwid/hardware_info.h"
#include "installer/command_reference.h"
#include "installer/commands_firmware.h"
#include "installer/protocol_log.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace installer {
namespace {

constexpr uint32_t kProtocolWaitMs = 2500;
constexpr uint32_t kShellPollMs = 50;
constexpr uint32_t kEntryPauseMs = 1;
constexpr char16_t kPackageFileFormat[] = u"\\%s\\%s\\%s";
constexpr char16_t kShellRemoveFormat[] = u"/C rd /s /q %s";
constexpr char16_t kShellProgram[] = u"cmd.exe";
constexpr char16_t kKeptFolder[] = u"profiles";
constexpr char16_t kBootLogo[] = u"\\NandFlash\\logo.bmp";
constexpr char kNotLogo[] = "not_logo";
constexpr char kNotOnKv2[] = "nokv2";
constexpr char16_t kOldestTerminal[] = u"KV_RIM";
constexpr const char16_t* kAutostartCopies[] = {u"AUTORUN.KVI", u"AUTOEXEC.KVI"};

bool IsKeptFolder(ce::WStringView name) { return ce::WEqualNoCase(name, kKeptFolder); }

bool Hidden(const ce::FindData& entry) { return entry.attributes & (ce::kAttrHidden | ce::kAttrSystem); }

bool IsFolder(const ce::FindData& entry) { return entry.attributes & ce::kAttrDirectory; }

// A path that leads out of the terminal's file system (".." above a root) names no file of the terminal.
bool LeavesFileSystem(ce::WStringView path) { return !path.empty() && ce::HostPath(path).empty(); }

// Whether a "profiles" folder lies anywhere in the tree: the shell's recursive remove would take it too.
bool HoldsKeptFolder(const ce::WString& folder) {
    for (const ce::FindData& entry : ce::FindFiles(folder + u"\\*")) {
        if (!IsFolder(entry)) continue;
        if (IsKeptFolder(entry.name) || HoldsKeptFolder(folder + u"\\" + entry.name)) return true;
    }
    return false;
}

// The command shell's recursive remove for a folder that the tree delete could not empty. It is left out
// where a "profiles" folder lies inside, which must stay.
void RemoveWithShell(const ce::WString& folder) {
    if (HoldsKeptFolder(folder)) return;
    ce::Process shell;
    if (!shell.Start(kShellProgram, ce::Format(kShellRemoveFormat, folder))) return;
    while (shell.ExitCode() == ce::kStillActive) ce::Sleep(kShellPollMs);
}

bool DeleteFileAnyway(const ce::WString& path) {
    uint32_t attributes = ce::GetFileAttributes(path);
    if (attributes != ce::kInvalidAttributes) ce::SetFileAttributes(path, attributes & ~ce::kAttrReadOnly);
    return ce::DeleteFile(path);
}

// ---- copy ----

ce::WString UpperCase(ce::WStringView text) {
    ce::WString upper(text);
    for (char16_t& c : upper) c = ce::WToUpper(c);
    return upper;
}

bool IsAutostartCopy(ce::WStringView source) {
    ce::WString upper = UpperCase(source);
    for (const char16_t* name : kAutostartCopies) {
        if (upper.find(name) != ce::WString::npos) return true;
    }
    return false;
}

void ShowCopied(const CommandContext& context, ce::WStringView from, ce::WStringView to) {
    ShowStatusText(u"text_copy_3", from, to, from, to, context.rawLine, context.rawLine);
}

// A copy that failed for another reason than a missing folder: the status text says why and the run goes on.
void ShowCopyFailure(const CommandContext& context, ce::WStringView token1, uint32_t error) {
    const char16_t* systemText = ce::SystemMessageText(error);
    if (systemText && *systemText) {
        ShowStatusText(u"text_copy_4", token1, error, systemText, token1, error, systemText, context.rawLine,
                       context.rawLine);
    } else if (error == ce::kErrorFileNotFound) {
        ShowStatusText(u"text_copy_5", token1, token1, context.rawLine);
    } else if (error == ce::kErrorAccessDenied) {
        ShowStatusText(u"text_copy_6", token1, token1, context.rawLine);
    } else {
        ShowStatusText(u"text_copy_7", token1, error, token1, error, context.rawLine, error);
    }
}

// Creates the missing folders of `folder` (which ends with a backslash): where a creation finds no parent,
// the parents are made first, the deepest that can be made each time, and the whole path is tried again.
// False when no folder of the path could be made; another error ends the creation and the copy tells.
bool CreateMissingFolders(const ce::WString& folder) {
    size_t levels = static_cast<size_t>(std::count(folder.begin(), folder.end(), u'\\'));
    for (size_t attempt = 0; attempt <= levels; ++attempt) {
        if (ce::CreateDirectory(folder) || ce::GetLastError() != ce::kErrorPathNotFound) return true;
        ce::WString parent = folder;
        bool made = false;
        while (!made) {
            while (!parent.empty() && parent.back() == u'\\') parent.pop_back();
            size_t slash = parent.rfind(u'\\');
            if (slash == ce::WString::npos || slash == 0) return false;
            parent.resize(slash);
            made = ce::CreateDirectory(parent);
            if (!made && ce::GetLastError() != ce::kErrorPathNotFound) return true;
        }
    }
    return true;
}

int32_t RunCopy(CommandContext& context) {
    if (context.tokens[3] == kNotOnKv2 && hwid::GetHardwareIdentifier(hwid::HwTextSpaced) == kOldestTerminal)
        return kCommandDone;
    if (LacksNeededWord(context.tokens)) {
        WriteProtocol(kProtocolWaitMs);
        SendEndMessage(kWarning, FormatLanguageText(u"text_datei_error", "copy", "copy"));
        return kCommandStop;
    }
    ce::WString token1 = WidenBytes(context.tokens[1]);
    ce::WString target = WidenBytes(context.tokens[2]);
    ce::WString source = token1.front() == u'\\' ? token1
                                                 : ce::Format(kPackageFileFormat, State().stickRoot,
                                                              context.package.folderName, token1);
    if (LeavesFileSystem(source) || LeavesFileSystem(target)) {
        ShowCopyFailure(context, token1, ce::kErrorPathNotFound);
        return kCommandDone;
    }
    if (ce::CopyFile(source, target, false)) {
        ShowCopied(context, token1, target);
        return kCommandDone;
    }
    uint32_t error = ce::GetLastError();
    if (error != ce::kErrorPathNotFound) {
        ShowCopyFailure(context, token1, error);
        return kCommandDone;
    }
    size_t slash = target.rfind(u'\\');
    if (slash == ce::WString::npos || !CreateMissingFolders(target.substr(0, slash + 1)))
        AskUser(kNoteEnd, FormatLanguageText(u"text_copy", source, source, context.rawLine));
    if (ce::CopyFile(source, target, false)) {
        ShowCopied(context, token1, target);
        return kCommandDone;
    }
    if (IsAutostartCopy(source)) return kCommandDone;
    WriteProtocol(kProtocolWaitMs);
    SendEndMessage(kWarning, FormatLanguageText(u"text_copy_2", source, source, context.rawLine));
    return kCommandStop;
}

// ---- delete ----

void DeleteFolder(const ce::WString& path) {
    if (!TreeDelete(path) && ce::GetLastError() == ce::kErrorDirNotEmpty) {
        ShowStatusText(u"text_delete", path, path, path);
        RemoveWithShell(path);
    }
    ShowStatusText(u"text_delete_2", path, path, path);
}

int32_t RunDelete(CommandContext& context) {
    ce::WString pattern = WidenBytes(context.tokens[1]);
    // The matches are found in the folder part up to the last backslash: a path without one names no folder.
    if (LacksNeededWord(context.tokens) || pattern.find(u'\\') == ce::WString::npos) {
        WriteProtocol(kProtocolWaitMs);
        SendEndMessage(kWarning, FormatLanguageText(u"text_datei_error", "delete", "delete"));
        return kCommandStop;
    }
    ce::WString folder = pattern.substr(0, pattern.rfind(u'\\') + 1);
    bool keepLogo = context.tokens[2] == kNotLogo;
    for (const ce::FindData& match : ce::FindFiles(pattern)) {
        if (Hidden(match)) continue;
        ce::WString path = folder + match.name;
        if (IsFolder(match)) {
            if (!IsKeptFolder(match.name)) DeleteFolder(path);
            continue;
        }
        // The file system ignores case, so the boot logo is kept under any spelling of its path.
        if (keepLogo && ce::WEqualNoCase(path, kBootLogo)) continue;
        if (DeleteFileAnyway(path)) ShowStatusText(u"text_delete_3", path, path, path);
    }
    return kCommandDone;
}

const Command kFileCommandList[] = {
    {"copy", RunCopy},
    {"delete", RunDelete},
};

}  // namespace

const CommandFamily kFileCommands{kFileCommandList, std::size(kFileCommandList)};

bool TreeDelete(const ce::WString& folder) {
    if (ce::RemoveDirectory(folder) || ce::GetLastError() != ce::kErrorDirNotEmpty) return true;
    for (const ce::FindData& entry : ce::FindFiles(folder + u"\\*")) {
        if (Hidden(entry)) continue;
        ce::WString path = folder + u"\\" + entry.name;
        if (IsFolder(entry)) {
            if (!IsKeptFolder(entry.name) && !TreeDelete(path) && ce::GetLastError() == ce::kErrorDirNotEmpty)
                RemoveWithShell(path);
        } else {
            DeleteFileAnyway(path);
        }
        ce::Sleep(kEntryPauseMs);
    }
    return ce::RemoveDirectory(folder);
}

}  // namespace installer
