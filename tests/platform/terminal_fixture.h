// Each test runs on a terminal of its own: a fresh state folder and stick folder under a temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace kvtest {

inline void WriteHostFile(const std::filesystem::path& path, const std::string& content) {
    // Creates the parent folders first, and replaces any older file with the content as given.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing file reads as an empty string because the stream yields no bytes.
    text << in.rdbuf();
    return text.str();
}

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvrim-platform-XXXXXX";
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
        root_ = mkdtemp(pattern);
        state_ = root_ / "state";
        stick_ = root_ / "stick";
        std::filesystem::create_directories(stick_);
        // Clears every setting a test may change, so that nothing is inherited from another test
        // or from the shell.
        for (const char* name :
             {"KVRIM_SET", "KVRIM_PROGRAM", "KVRIM_STICK_NAME", "KVRIM_STICK_OVERLAY", "KVRIM_PROFILE",
              "KVRIM_LIB_PATH", "KVRIM_BOX_ANSWER", "KVRIM_BIN_DIR", "KVRIM_TIME_SCALE"}) {
            unsetenv(name);
        }
        setenv("KVRIM_STATE", state_.c_str(), 1);
        setenv("KVRIM_STICK", stick_.c_str(), 1);
        // The reset comes after the variables are set, so the terminal takes this test's folders.
        ce::ResetTerminal();
        // Shortens waits for speed. A test that needs real time sets the scale back to 1.0.
        ce::SetTimeScale(0.0001);
    }
    void TearDown() override {
        // Cleanup errors are ignored rather than failing the test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // The host folder that holds the terminal's files, such as Windows.
    std::filesystem::path Fs() const { return state_ / "fs"; }

    std::filesystem::path root_, state_, stick_;
};

}  // namespace kvtest
