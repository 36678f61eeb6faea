// The terminal's command shell cmd.exe, as far as packages use it: "/c COMMAND" runs one command, and
// "/c BATCHFILE ARGS" runs a batch file line by line with %1 to %9 taken from ARGS. Commands: rem, echo,
// copy, del/erase, md/mkdir, rd/rmdir (with /s for a whole tree). Every path goes through the terminal's file
// system, so case, attributes and the mounted stick behave as on the terminal and nothing outside it is
// reached. A line that is none of these goes to the debug output and is skipped. Text that the batch file
// echoes appears as a hint line of the screen transcript (the shell's console window).
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/transcript.h"
#include "platform/window.h"
#include "sim/cmd/shell_lines.h"

namespace {

using ce::WString;
using ce::WStringView;

constexpr int kMaxBatchDepth = 8;  // a batch file that calls itself ends here

struct Shell {
    WString workingFolder;           // terminal path, no trailing backslash
    std::vector<WString> arguments;  // %0 to %9
    int depth = 0;
};

bool RunBatchFile(Shell& shell, const WString& path, const std::vector<WString>& arguments);

WString AbsolutePath(const Shell& shell, WStringView path) {
    if (!path.empty() && path.front() == u'\\') return WString(path);
    return shell.workingFolder + u"\\" + WString(path);
}

WString FolderPartOf(WStringView path) {
    size_t slash = path.rfind(u'\\');
    return slash == WStringView::npos ? WString() : WString(path.substr(0, slash + 1));
}

bool IsSwitch(WStringView word) { return !word.empty() && word.front() == u'/'; }

std::vector<WString> Operands(const std::vector<WString>& words, bool* recursive = nullptr) {
    std::vector<WString> operands;
    for (size_t i = 1; i < words.size(); ++i) {
        if (!IsSwitch(words[i])) {
            operands.push_back(words[i]);
        } else if (recursive && kvsim::LowerText(words[i]) == u"/s") {
            *recursive = true;
        }
    }
    return operands;
}

void Report(WStringView what, WStringView path) {
    const char16_t* system = ce::SystemMessageText(ce::GetLastError());
    ce::DebugPrint(u"cmd: %s %s: error %u %s", what, path, ce::GetLastError(), system ? system : u"");
}

bool Copy(const Shell& shell, const std::vector<WString>& words) {
    std::vector<WString> operands = Operands(words);
    if (operands.size() != 2) return false;
    WString source = AbsolutePath(shell, operands[0]);
    WString target = AbsolutePath(shell, operands[1]);
    std::vector<ce::FindData> matches = ce::FindFiles(source);
    if (matches.empty()) Report(u"copy", source);
    bool copied = !matches.empty();
    for (const ce::FindData& match : matches) {
        if (match.attributes & ce::kAttrDirectory) continue;
        WString from = FolderPartOf(source) + match.name;
        WString to = ce::DirectoryExists(target) ? target + u"\\" + match.name : target;
        if (!ce::CopyFile(from, to, false)) {
            Report(u"copy", from);
            copied = false;
        }
    }
    return copied;
}

bool Delete(const Shell& shell, const std::vector<WString>& words) {
    bool deleted = true;
    for (const WString& operand : Operands(words)) {
        WString pattern = AbsolutePath(shell, operand);
        if (ce::DirectoryExists(pattern)) pattern += u"\\*";
        for (const ce::FindData& match : ce::FindFiles(pattern)) {
            if (match.attributes & ce::kAttrDirectory) continue;
            WString path = FolderPartOf(pattern) + match.name;
            if (!ce::DeleteFile(path)) {
                Report(u"del", path);
                deleted = false;
            }
        }
    }
    return deleted;
}

// md makes every missing folder of the path.
bool MakeFolder(const Shell& shell, const std::vector<WString>& words) {
    bool made = true;
    for (const WString& operand : Operands(words)) {
        WString path = AbsolutePath(shell, operand);
        for (size_t slash = path.find(u'\\', 1);; slash = path.find(u'\\', slash + 1)) {
            WString part = path.substr(0, slash);
            if (!ce::DirectoryExists(part) && !ce::CreateDirectory(part)) {
                Report(u"md", part);
                made = false;
                break;
            }
            if (slash == WString::npos) break;
        }
    }
    return made;
}

// The whole tree, read-only files included, as "rd /s /q" does. A linked folder goes as a link: what it
// leads to is not entered.
bool RemoveTree(const WString& folder) {
    uint32_t attributes = ce::GetFileAttributes(folder);
    bool link = attributes != ce::kInvalidAttributes && (attributes & ce::kAttrReparsePoint);
    for (const ce::FindData& entry : link ? std::vector<ce::FindData>() : ce::FindFiles(folder + u"\\*")) {
        WString path = folder + u"\\" + entry.name;
        if (entry.attributes & ce::kAttrDirectory) {
            RemoveTree(path);
        } else {
            ce::SetFileAttributes(path, ce::kAttrNormal);
            if (!ce::DeleteFile(path)) Report(u"rd", path);
        }
    }
    if (ce::RemoveDirectory(folder)) return true;
    Report(u"rd", folder);
    return false;
}

bool RemoveFolder(const Shell& shell, const std::vector<WString>& words) {
    bool recursive = false;
    std::vector<WString> operands = Operands(words, &recursive);
    bool removed = !operands.empty();
    for (const WString& operand : operands) {
        WString path = AbsolutePath(shell, operand);
        if (!ce::DirectoryExists(path)) {
            ce::SetLastError(ce::kErrorPathNotFound);
            Report(u"rd", path);
            removed = false;
        } else if (recursive) {
            removed = RemoveTree(path) && removed;
        } else if (!ce::RemoveDirectory(path)) {
            Report(u"rd", path);
            removed = false;
        }
    }
    return removed;
}

void Echo(WStringView line) {
    WString text = kvsim::TrimLine(line.substr(4));
    if (text.empty() || kvsim::LowerText(text) == u"off" || kvsim::LowerText(text) == u"on") return;
    ce::WriteTranscriptLine("hint " + ce::TranscriptQuote(text));
}

// One command line; false when it failed or is unknown. A line the shell does not run is shown as a note
// of the transcript, so that a dry-run shows what the terminal would skip.
bool RunLine(Shell& shell, WStringView rawLine) {
    kvsim::ShellCommand command = kvsim::ParseShellLine(rawLine);
    const std::vector<WString>& words = command.words;
    switch (command.kind) {
        case kvsim::ShellLine::Nothing:
            return true;
        case kvsim::ShellLine::Echo:
            Echo(command.line);
            return true;
        case kvsim::ShellLine::Copy:
            return Copy(shell, words);
        case kvsim::ShellLine::Delete:
            return Delete(shell, words);
        case kvsim::ShellLine::MakeFolder:
            return MakeFolder(shell, words);
        case kvsim::ShellLine::RemoveFolder:
            return RemoveFolder(shell, words);
        case kvsim::ShellLine::BatchFile:
            return RunBatchFile(shell, AbsolutePath(shell, words[0]),
                                std::vector<WString>(words.begin() + 1, words.end()));
        case kvsim::ShellLine::NotRun:
            break;
    }
    ce::DebugPrint(u"cmd: skipped: %s", command.line);
    ce::WriteTranscriptNote(u"cmd.exe did not run: " + command.line);
    return false;
}

bool RunBatchFile(Shell& shell, const WString& path, const std::vector<WString>& arguments) {
    if (shell.depth >= kMaxBatchDepth) return false;
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) {
        Report(u"batch file", path);
        return false;
    }
    std::string bytes;
    char chunk[4096];
    while (size_t read = file.Read(chunk, sizeof chunk)) bytes.append(chunk, read);
    file.Close();

    Shell inner = shell;
    inner.depth = shell.depth + 1;
    inner.arguments = {path};
    inner.arguments.insert(inner.arguments.end(), arguments.begin(), arguments.end());
    bool allDone = true;
    for (const WString& line : kvsim::BatchFileLines(bytes))
        allDone = RunLine(inner, kvsim::ExpandBatchArguments(line, inner.arguments)) && allDone;
    return allDone;
}

WString CommandLine(int argc, char** argv) {
    if (const char* line = std::getenv("KVRIM_COMMAND_LINE")) return ce::FromUtf8(line);
    WString joined;
    for (int i = 1; i < argc; ++i) joined += (i > 1 ? u" " : u"") + ce::FromUtf8(argv[i]);
    return joined;
}

}  // namespace

int main(int argc, char** argv) {
    WString line = kvsim::TrimLine(CommandLine(argc, argv));
    if (line.size() < 2 || kvsim::LowerText(line.substr(0, 2)) != u"/c") {
        ce::DebugPrint(u"cmd: only \"/c COMMAND\" is supported: %s", line);
        return 1;
    }
    Shell shell;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) shell.workingFolder = ce::TerminalPathOfHost(cwd);
    return RunLine(shell, WStringView(line).substr(2)) ? 0 : 1;
}
