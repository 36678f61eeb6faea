// The verified flash write and the parameter block update, on a simulated terminal in this process.
#include "flashworker/nand_flash.h"

#include <gtest/gtest.h>

#include "flashworker/parameter_block.h"
#include "platform/devices.h"
#include "platform/terminal.h"
#include "tests/flashworker/worker_fixture.h"

namespace {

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

TEST_F(SimulatedFlash, WriteIsRepeatedUntilTheReadBackMatches) {
    struct Row {
        int spoiledReadBacks;
        int expectedResult;
        int expectedSpoiled;
    };
    const Row rows[] = {{0, 1, 0}, {2, 1, 2}, {5, 1, 5}, {6, -1, 6}, {40, -1, 6}};
    for (const Row& row : rows) {
        Boot("faults.nand_verify=0x100000:" + std::to_string(row.spoiledReadBacks));
        std::error_code ignored;
        fs::remove(terminal_.State() / "faults.state", ignored);
        std::string data = MakeImage(4096);
        std::string scratch(data.size(), '\0');
        int result = flashworker::WriteNandVerified(0x100000, static_cast<uint32_t>(data.size()),
                                                    reinterpret_cast<const uint8_t*>(data.data()),
                                                    reinterpret_cast<uint8_t*>(scratch.data()));
        EXPECT_EQ(result, row.expectedResult) << row.spoiledReadBacks;
        EXPECT_EQ(SpoiledReads(), row.expectedSpoiled) << row.spoiledReadBacks;
        EXPECT_TRUE(terminal_.Nand(0x100000, data.size()) == data) << row.spoiledReadBacks;
    }
}

TEST_F(SimulatedFlash, EmptyWriteSucceedsAtOnce) {
    Boot("");
    EXPECT_EQ(flashworker::WriteNandVerified(0x200000, 0, nullptr, nullptr), 1);
}

TEST_F(SimulatedFlash, UpdateKeepsTheOldChecksumInTheSum) {
    Boot("parameter.version=8");
    std::string before = terminal_.ParamBin();
    ASSERT_EQ(before.size(), 1256u);
    ASSERT_TRUE(flashworker::UpdateParameterBlock(
        [](hwid::ParameterBuffer& block) { hwid::SetU32(block, hwid::param::kWinceSize, 0x01020304); }));
    std::string after = terminal_.ParamBin();
    // The sum runs over the changed block with the checksum field still holding what was read.
    std::string summed = after;
    summed.replace(4, 2, before.substr(4, 2));
    uint32_t sum = 0;
    for (char c : summed) sum += static_cast<uint8_t>(c);
    EXPECT_EQ(static_cast<uint8_t>(after[4]) | static_cast<uint8_t>(after[5]) << 8,
              static_cast<uint16_t>(~sum));
    EXPECT_EQ(U32At(after, 116), 0x01020304u);
}

TEST_F(SimulatedFlash, UpdateWritesNothingForAVersionItDoesNotKnow) {
    Boot("parameter.version=5");
    std::string before = terminal_.ParamBin();
    bool changed = false;
    EXPECT_FALSE(flashworker::UpdateParameterBlock([&](hwid::ParameterBuffer&) { changed = true; }));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(terminal_.ParamBin() == before);
}

}  // namespace
