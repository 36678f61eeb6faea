// The parameter block update rule of the flash operations.
#include "flashworker/parameter_block.h"

#include <gtest/gtest.h>

#include "tests/flashworker/simulated_flash.h"

namespace {

// The stored checksum is the block's own: the complement of the byte sum with the checksum field counted as
// 0, so that a reader can check it, also after several updates (the old checksum takes no part in the new
// one).
TEST_F(SimulatedFlash, UpdateSealsTheBlockWithItsOwnChecksum) {
    Boot("parameter.version=8");
    ASSERT_EQ(terminal_.ParamBin().size(), 1256u);
    for (uint32_t size : {0x01020304u, 0x0A0B0C0Du}) {
        ASSERT_EQ(flashworker::UpdateParameterBlock([&](hwid::ParameterBuffer& block) {
                      hwid::SetU32(block, hwid::param::kWinceSize, size);
                  }),
                  flashworker::ParameterUpdate::Written);
        std::string after = terminal_.ParamBin();
        std::string summed = after;
        summed.replace(4, 2, 2, '\0');
        uint32_t sum = 0;
        for (char c : summed) sum += static_cast<uint8_t>(c);
        EXPECT_EQ(static_cast<uint8_t>(after[4]) | static_cast<uint8_t>(after[5]) << 8,
                  static_cast<uint16_t>(~sum));
        EXPECT_EQ(U32At(after, 116), size);
    }
}

TEST_F(SimulatedFlash, UpdateWritesNothingForAVersionItDoesNotKnow) {
    Boot("parameter.version=5");
    std::string before = terminal_.ParamBin();
    bool changed = false;
    EXPECT_EQ(flashworker::UpdateParameterBlock([&](hwid::ParameterBuffer&) { changed = true; }),
              flashworker::ParameterUpdate::OtherVersion);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(terminal_.ParamBin() == before);
}

}  // namespace
