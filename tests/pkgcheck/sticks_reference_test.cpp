// docs/sticks.md holds the command reference that kvrim-pkgcheck --commands prints from the installer's
// command table: the two must be equal, so a command word added to the table without its reference, or a
// reference changed without the document, fails here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char kBegin[] = "<!-- begin: kvrim-pkgcheck --commands -->\n";
constexpr char kEnd[] = "<!-- end: kvrim-pkgcheck --commands -->";

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

ProgramRun RunCommand(const std::string& command) {
    ProgramRun run;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return run;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) run.output.append(buffer, got);
    int status = ::pclose(out);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(SticksReferenceTest, DocumentHoldsWhatCommandsPrints) {
    std::ifstream in(std::string(KVRIM_SOURCE_DIR) + "/docs/sticks.md", std::ios::binary);
    std::string document(std::istreambuf_iterator<char>(in), {});
    size_t begin = document.find(kBegin);
    size_t end = document.find(kEnd);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    begin += std::string(kBegin).size();
    std::string documented = document.substr(begin, end - begin);

    ProgramRun printed = RunCommand(std::string("'") + KVRIM_BIN_DIR + "/kvrim-pkgcheck' --commands");
    EXPECT_EQ(printed.exitCode, 0) << "a command word has no reference entry";
    EXPECT_EQ(documented, printed.output)
        << "docs/sticks.md differs from kvrim-pkgcheck --commands; paste its output between the markers";
    // Every word the installer dispatches on is described, in the installer's order of trying them.
    const char* const words[] = {"install_platform",
                                 "update_fpga",
                                 "update_arm7",
                                 "update_wince",
                                 "update_bios",
                                 "copy ",
                                 "delete",
                                 "call ",
                                 "callbat",
                                 "backup_restore_data_kvrim",
                                 "backup_restore_intern",
                                 "copy_logo ",
                                 "copy_logo_all",
                                 "copy_logo_zip",
                                 "copy_winlogo",
                                 "quit",
                                 "exit",
                                 "switchoff"};
    size_t at = 0;
    for (const char* word : words) {
        size_t found = printed.output.find(std::string("#### `") + word, at);
        EXPECT_NE(found, std::string::npos) << word;
        if (found != std::string::npos) at = found;
    }
}

}  // namespace
