// The verified flash write, on a simulated terminal in this process.
#include "flashworker/nand_flash.h"

#include <gtest/gtest.h>

#include "tests/flashworker/simulated_flash.h"

namespace {

TEST_F(SimulatedFlash, WriteIsRepeatedUntilTheReadBackMatches) {
    struct Row {
        int spoiledReadBacks;
        int expectedResult;
        int expectedSpoiled;
    };
    // Up to five spoiled read-backs still end in success (1); six give -1. Forty spoil only six
    // reads, so the write gives up after its sixth failed read-back.
    const Row rows[] = {{0, 1, 0}, {2, 1, 2}, {5, 1, 5}, {6, -1, 6}, {40, -1, 6}};
    for (const Row& row : rows) {
        Boot("faults.nand_verify=0x100000:" + std::to_string(row.spoiledReadBacks));
        std::error_code ignored;
        // Removing faults.state resets the count of spoiled read-backs for each row.
        fs::remove(terminal_.State() / "faults.state", ignored);
        std::string data = MakeImage(4096);
        std::string scratch(data.size(), '\0');
        int result = flashworker::WriteNandVerified(0x100000, static_cast<uint32_t>(data.size()),
                                                    reinterpret_cast<const uint8_t*>(data.data()),
                                                    reinterpret_cast<uint8_t*>(scratch.data()));
        EXPECT_EQ(result, row.expectedResult) << row.spoiledReadBacks;
        EXPECT_EQ(SpoiledReads(), row.expectedSpoiled) << row.spoiledReadBacks;
        // Even when the result is -1, the flash ends holding the data, since only the read-backs
        // were spoiled.
        EXPECT_TRUE(terminal_.Nand(0x100000, data.size()) == data) << row.spoiledReadBacks;
    }
}

TEST_F(SimulatedFlash, EmptyWriteSucceedsAtOnce) {
    Boot("");
    // A zero length succeeds at once, even with null pointers.
    EXPECT_EQ(flashworker::WriteNandVerified(0x200000, 0, nullptr, nullptr), 1);
}

}  // namespace
