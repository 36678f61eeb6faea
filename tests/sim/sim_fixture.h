// A fresh simulated terminal per test: its own state folder and stick under a temporary folder, booted
// from one of the example profiles with overrides, as the simulator's programs set them.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace kvsim_test {

namespace fs = std::filesystem;

// Small flash for tests; the profiles' real sizes are checked where they matter.
constexpr uint32_t kTestFlashSize = 0x100000;

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const fs::path& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs `body` in a child process (another program on the same terminal); returns its exit code.
inline int RunInChildProcess(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimTerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvsim_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        stick_ = root_ / "stick";
        fs::create_directories(stick_);
    }

    void TearDown() override {
        for (const char* name :
             {"KVRIM_STATE", "KVRIM_STICK", "KVRIM_PROFILE", "KVRIM_SET", "KVRIM_LIB_PATH"}) {
            unsetenv(name);
        }
        std::error_code error;
        fs::remove_all(root_, error);
    }

    // A new terminal of the model (examples/terminals/<model>.ini) with "section.key=value;..." overrides.
    void Boot(const std::string& model, const std::string& overrides = "") {
        state_ = root_ / ("terminal" + std::to_string(++terminals_));
        setenv("KVRIM_PROFILE",
               (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + model + ".ini").c_str(), 1);
        setenv("KVRIM_STICK", stick_.c_str(), 1);
        setenv("KVRIM_LIB_PATH", KVRIM_LIB_DIR, 1);
        Reboot(overrides);
    }

    // The same terminal started again, with this run's overrides.
    void Reboot(const std::string& overrides) {
        setenv("KVRIM_STATE", state_.c_str(), 1);
        setenv("KVRIM_SET", ("nand.size=" + std::to_string(kTestFlashSize) + ";" + overrides).c_str(), 1);
        ce::ResetTerminal();
    }

    fs::path State(const std::string& relative) const { return state_ / relative; }

    fs::path root_;
    fs::path stick_;
    fs::path state_;
    int terminals_ = 0;
};

}  // namespace kvsim_test
