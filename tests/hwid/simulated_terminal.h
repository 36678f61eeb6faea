// A fresh simulated terminal for one test: a temporary state folder made from a profile of
// examples/terminals, with overrides; removed at the end.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/terminal.h"

// Only one should exist at a time, because it works through process-wide environment variables and
// ResetTerminal.
class SimulatedTerminal {
  public:
    explicit SimulatedTerminal(const std::string& profile = "KV_RIM_3_VM",
                               const std::string& overrides = "") {
        char pattern[] = "/tmp/kvrim_hwid_XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern, and dir_ copies the resulting name before the
        // local array goes away.
        dir_ = mkdtemp(pattern);
        // All variables are set before ResetTerminal so the terminal is rebuilt from them.
        // KVRIM_STICK is unset so that a stick chosen by an earlier test does not carry over.
        setenv("KVRIM_STATE", (dir_ + "/state").c_str(), 1);
        setenv("KVRIM_PROFILE",
               (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + profile + ".ini").c_str(), 1);
        setenv("KVRIM_SET", overrides.c_str(), 1);
        setenv("KVRIM_LIB_PATH", KVRIM_LIB_DIR, 1);
        setenv("KVRIM_TIME_SCALE", "0.001", 1);
        unsetenv("KVRIM_STICK");
        ce::ResetTerminal();
    }
    // Errors are swallowed so the destructor cannot throw.
    ~SimulatedTerminal() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Gives empty text when the terminal has written no log yet.
    std::string DebugLog() const {
        std::ifstream in(dir_ + "/state/debug.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::string dir_;
};
