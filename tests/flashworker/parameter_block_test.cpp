// The parameter block update rule of the flash operations.
#include "flashworker/parameter_block.h"

#include <gtest/gtest.h>

#include "tests/flashworker/simulated_flash.h"

namespace {

// The new checksum is the 16-bit complement of the byte sum over the changed block. During the
// sum, the checksum field at bytes 4-5 still holds the value that was read.
TEST_F(SimulatedFlash, UpdateKeepsTheOldChecksumInTheSum) {
    Boot("parameter.version=8");
    std::string before = terminal_.ParamBin();
    ASSERT_EQ(before.size(), 1256u);
    ASSERT_EQ(flashworker::UpdateParameterBlock([](hwid::ParameterBuffer& block) {
                  hwid::SetU32(block, hwid::param::kWinceSize, 0x01020304);
              }),
              flashworker::ParameterUpdate::Written);
    std::string after = terminal_.ParamBin();
    // The sum runs over the changed block with the checksum field still holding what was read.
    std::string summed = after;
    // Puts the old checksum back into the copy to recreate the block as it was summed.
    summed.replace(4, 2, before.substr(4, 2));
    uint32_t sum = 0;
    for (char c : summed) sum += static_cast<uint8_t>(c);
    // The stored checksum is little-endian: byte 4 low, byte 5 high.
    EXPECT_EQ(static_cast<uint8_t>(after[4]) | static_cast<uint8_t>(after[5]) << 8,
              static_cast<uint16_t>(~sum));
    // kWinceSize is the 32-bit field at offset 116.
    EXPECT_EQ(U32At(after, 116), 0x01020304u);
}

TEST_F(SimulatedFlash, UpdateWritesNothingForAVersionItDoesNotKnow) {
    Boot("parameter.version=5");
    std::string before = terminal_.ParamBin();
    bool changed = false;
    // For version 5 the callback is never run and the block is not rewritten.
    EXPECT_EQ(flashworker::UpdateParameterBlock([&](hwid::ParameterBuffer&) { changed = true; }),
              flashworker::ParameterUpdate::OtherVersion);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(terminal_.ParamBin() == before);
}

}  // namespace
