// A program of the terminal uses the base library as installed: once built by the project against the library
// target, once built by the system compiler against the installed header and library.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "terminal_fixture.h"

namespace {

struct CommandResult {
    int exitCode;
    std::string output;
};

// Runs a shell command line and collects its standard output.
CommandResult RunCommand(const std::string& command) {
    CommandResult run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[256];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class InstalledLibraryTest : public TerminalTest {
  protected:
    // The consumer runs on this test's terminal and prints the text that it read as UTF-8.
    void ExpectConsumerWorks(const std::string& program) {
        const CommandResult run = RunCommand("KVRIM_STATE=" + Quoted(stateDir) + " " + Quoted(program));
        EXPECT_EQ(run.exitCode, 0) << program;
        EXPECT_EQ(run.output, "Tsch\xC3\xBCss \xE2\x82\xAC\n");
        EXPECT_TRUE(ce::FileExists(u"\\Consumer\\Texts_de.ltf"));
    }
};

TEST_F(InstalledLibraryTest, ProgramBuiltAgainstTheLibraryTarget) {
    ExpectConsumerWorks(KVRIM_BIN_DIR "/kvbase_consumer");
}

TEST_F(InstalledLibraryTest, ProgramBuiltAgainstTheInstalledHeadersAndLibrary) {
    const std::string prefix = stateDir + "/prefix";
    const CommandResult install =
        RunCommand(std::string(KVBASE_CMAKE) + " --install " + Quoted(KVRIM_BUILD_DIR) +
                   " --component KVBase --prefix " + Quoted(prefix) + " 2>&1");
    ASSERT_EQ(install.exitCode, 0) << install.output;
    for (const char* header : {"language_support.h", "locks.h", "utf8_conversion.h", "kvbase_export.h"})
        EXPECT_TRUE(std::filesystem::exists(prefix + "/include/kvbase/" + header)) << header;

    const std::string program = prefix + "/consumer";
    const CommandResult compile = RunCommand(
        std::string(KVBASE_CXX) + " -std=c++17 " KVBASE_CONSUMER_FLAGS " " + Quoted(KVBASE_CONSUMER_SOURCE) +
        " -I" + Quoted(prefix + "/include/kvbase") + " -L" + Quoted(prefix + "/lib") + " -Wl,-rpath," +
        Quoted(prefix + "/lib") + " -lKVBase -o " + Quoted(program) + " 2>&1");
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    ExpectConsumerWorks(program);
}

}  // namespace
