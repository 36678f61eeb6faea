// The lines the terminal's cmd.exe understands, shared by the emulated shell (kvrim-cmd) and the stick
// checker, which reports the lines of a package's batch files that the shell would not run.
#pragma once
#include <string>
#include <vector>

#include "platform/text.h"

namespace kvsim {

enum class ShellLine { Nothing, Echo, Copy, Delete, MakeFolder, RemoveFolder, BatchFile, NotRun };

struct ShellCommand {
    ShellLine kind = ShellLine::Nothing;
    ce::WString line;                // trimmed, without a leading '@'
    std::vector<ce::WString> words;  // split at blanks; double quotes group and are removed
};

// What one line (with %0 to %9 already replaced) asks of the shell.
ShellCommand ParseShellLine(ce::WStringView rawLine);

// The lines of a batch file: bytes in Windows-1252, lines ending in CR LF, LF or CR.
std::vector<ce::WString> BatchFileLines(const std::string& bytes);

// %0 to %9 replaced by `arguments`, %% by one %.
ce::WString ExpandBatchArguments(ce::WStringView line, const std::vector<ce::WString>& arguments);

ce::WString LowerText(ce::WStringView text);
// Without blanks and tabs at both ends and a CR at the end.
ce::WString TrimLine(ce::WStringView text);

}  // namespace kvsim
