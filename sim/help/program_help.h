// What every command of the simulated terminal answers to -h/--help and --version, so that all of them, and
// the manual pages made from their help, agree.
#pragma once
#include <optional>
#include <string_view>

namespace kvsim {

// The project's version, as --version prints it.
std::string_view ProjectVersion();

// Where a command takes --version: as a request for the program's version anywhere on the command line, or,
// for a command whose --version option takes a value, only as the last argument.
enum class VersionOption { Anywhere, Last };

// The exit code (0) of -h/--help or --version when the command line asks for one of them: the usage, or the
// program's name and the project's version, on standard output. Nothing otherwise. Arguments after "--"
// belong to something else and are not looked at.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view usage,
                                       VersionOption version = VersionOption::Anywhere);

}  // namespace kvsim
