// Helpers of the window tests: a fast terminal clock and the screen transcript of a piece of code.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace window_test {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ce::SetTimeScale(0.001);
        // Message boxes write events.log into the terminal's state folder.
        static const struct StateFolder {
            std::filesystem::path path =
                std::filesystem::temp_directory_path() / ("kvrim_window_test_" + std::to_string(getpid()));
            ~StateFolder() { std::filesystem::remove_all(path); }
        } state;
        setenv("KVRIM_STATE", state.path.c_str(), 1);
        ce::ResetTerminal();
    }
};

// Runs `body` and returns the transcript lines that it wrote.
inline std::vector<std::string> TranscriptOf(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

// Handles the calling thread's messages until a quit message; returns its code.
inline int RunMessageLoop() {
    ce::Msg msg;
    while (ce::GetMessage(&msg, nullptr, 0, 0)) ce::DispatchMessage(&msg);
    return static_cast<int>(msg.wParam);
}

}  // namespace window_test
