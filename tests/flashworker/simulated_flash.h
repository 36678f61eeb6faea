// A simulated terminal in this process, for the flash and parameter block functions called directly.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"
#include "tests/flashworker/worker_fixture.h"

class SimulatedFlash : public ::testing::Test {
  protected:
    void Boot(const std::string& overrides) {
        setenv("KVRIM_STATE", terminal_.State().c_str(), 1);
        setenv("KVRIM_PROFILE",
               (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/KV_RIM_3_VM.ini").c_str(), 1);
        setenv("KVRIM_SET", ("nand.size=8388608;" + overrides).c_str(), 1);
        setenv("KVRIM_LIB_PATH", KVRIM_LIB_DIR, 1);
        ce::ResetTerminal();
    }
    // How many read-backs the configured fault spoiled so far.
    int SpoiledReads() const {
        std::string state = ReadFile(terminal_.State() / "faults.state");
        size_t line = state.find('\n');
        return line == std::string::npos ? 0 : std::stoi(state.substr(line + 1));
    }
    WorkerFixture terminal_;
};
