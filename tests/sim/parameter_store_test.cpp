// parameter.dll of the simulated terminal: whole blocks of 1256 bytes, the version's length stored,
// replaced atomically.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/devices.h"
#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

// Builds a block of `length` bytes, every byte set to `fill`, then copies the version as a
// native-endian int32 into bytes 8 to 11; `length` must be at least 12 for that copy to stay
// inside the vector.
std::vector<uint8_t> Block(int32_t version, uint8_t fill, size_t length = 1256) {
    std::vector<uint8_t> block(length, fill);
    std::memcpy(&block[8], &version, sizeof version);
    return block;
}

using ParameterStoreTest = SimTerminalTest;

TEST_F(ParameterStoreTest, WriteStoresTheVersionsLengthInAWholeBlock) {
    Boot("KV_RIM_3_QX");
    struct Row {
        int32_t version;
        size_t length;
    };
    // Each row pairs a version with the number of bytes the store is expected to keep for it, e.g.
    // version 3 keeps 432 bytes, while versions 8 and 5 keep all 1256.
    for (const Row& row : {Row{3, 432}, Row{4, 444}, Row{7, 1104}, Row{8, 1256}, Row{5, 1256}}) {
        SCOPED_TRACE(row.version);
        // The caller's buffer may be exactly as long as its version's block.
        const std::vector<uint8_t> block = Block(row.version, 0xA5, row.length);
        ASSERT_EQ(WriteParameterBuffer(0, block.data()), 0);

        // For version 3 this expects bytes 0 to 431 as written and bytes 432 to 1255 as zero,
        // since the store always writes the whole 1256-byte block.
        std::vector<uint8_t> expected = Block(row.version, 0xA5);
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(row.length), expected.end(), 0);
        EXPECT_EQ(ReadBytes(State("param.bin")), expected);
        // A write must leave no file with the extension .new in the state folder.
        for (const fs::directory_entry& entry : fs::directory_iterator(state_)) {
            EXPECT_NE(entry.path().extension(), ".new") << entry.path();
        }

        // The 0x11 fill makes any byte the read leaves untouched show up as a mismatch.
        std::vector<uint8_t> read(1256, 0x11);
        EXPECT_EQ(ReadParameterBuffer(0, read.data()), 0);
        EXPECT_EQ(read, expected);
    }
}

TEST_F(ParameterStoreTest, ShortOrMissingStoredBlockReadsZeroForTheMissingBytes) {
    Boot("KV_RIM_3_QX");
    // A stored file of only 10 bytes: the read still returns 0, with bytes 10 to 1255 zeroed.
    WriteBytes(State("param.bin"), std::vector<uint8_t>(10, 0x42));
    std::vector<uint8_t> read(1256, 0x11);
    EXPECT_EQ(ReadParameterBuffer(0, read.data()), 0);
    std::vector<uint8_t> expected(1256, 0);
    std::fill(expected.begin(), expected.begin() + 10, 0x42);
    EXPECT_EQ(read, expected);

    // With param.bin gone the read returns -1, yet it still zeroes the caller's whole buffer.
    fs::remove(State("param.bin"));
    std::fill(read.begin(), read.end(), 0x11);
    EXPECT_EQ(ReadParameterBuffer(0, read.data()), -1);
    EXPECT_EQ(read, std::vector<uint8_t>(1256, 0));
}

TEST_F(ParameterStoreTest, BadArgumentsAreRefused) {
    Boot("KV_RIM_3_QX");
    const std::vector<uint8_t> before = ReadBytes(State("param.bin"));
    std::vector<uint8_t> block = Block(8, 0x33);
    EXPECT_EQ(ReadParameterBuffer(0, nullptr), -1);
    EXPECT_EQ(WriteParameterBuffer(0, nullptr), -1);
    // Only index 0 is accepted; none of these refused calls may change param.bin.
    EXPECT_EQ(WriteParameterBuffer(1, block.data()), -1);
    EXPECT_EQ(ReadBytes(State("param.bin")), before);
}

TEST_F(ParameterStoreTest, ReaderAlwaysMeetsAWholeBlockWhileTwoProcessesWrite) {
    Boot("KV_RIM_3_QX");
    const std::vector<uint8_t> first = Block(8, 0x11);
    const std::vector<uint8_t> second = Block(8, 0x22);
    ASSERT_EQ(WriteParameterBuffer(0, first.data()), 0);
    // Writes 150 whole blocks, alternating second and first; the same lambda runs in the forked
    // child and in the parent, so two processes replace the file at once.
    auto writeBlocks = [&] {
        for (int i = 0; i < 150; ++i) WriteParameterBuffer(0, (i % 2 ? first : second).data());
    };

    pid_t otherProgram = fork();
    if (otherProgram == 0) {
        writeBlocks();
        // _exit keeps the child from returning into the test and running TearDown, which would
        // remove the folder the parent still uses.
        _exit(0);
    }
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (writing) {
            std::vector<uint8_t> seen = ReadBytes(State("param.bin"));
            // An empty read, a partial block or a mix of the two blocks counts as torn, so the
            // file must never be missing or half-written while it is replaced.
            if (seen != first && seen != second) ++torn;
        }
    });
    writeBlocks();
    // The child is waited for before the reader stops, so the reader covers both writers' whole
    // run.
    waitpid(otherProgram, nullptr, 0);
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(ReadBytes(State("param.bin")).size(), 1256u);
}

}  // namespace
}  // namespace kvsim_test
