/*
 * Gives every command one shared answer to -h/--help and --version, printed on standard output
 * with exit code 0.
 */
#include "sim/help/program_help.h"

#include <cstdio>

namespace kvsim {

// KVRIM_VERSION must be defined as a string when this file is compiled.
std::string_view ProjectVersion() { return KVRIM_VERSION; }

// The first matching argument wins; with VersionOption::Last, "prog --version x" is not answered
// because --version is not the last argument, so the command itself reads it as an option with a
// value.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view usage, VersionOption version) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--") break;
        if (argument == "-h" || argument == "--help") {
            // The usage is written byte for byte; no newline is added.
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
        if (argument == "--version" && (version == VersionOption::Anywhere || index == argc - 1)) {
            std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                        static_cast<int>(ProjectVersion().size()), ProjectVersion().data());
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace kvsim
