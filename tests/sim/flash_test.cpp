// nand.dll of the simulated terminal: the flash file byte for byte, refusals, and the verify fault.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/devices.h"
#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// Writes the data at the address and reads it back as the verified flash write does.
std::vector<uint8_t> WriteAndReadBack(uint32_t address, const std::vector<uint8_t>& data) {
    nand_write_range(address, 0, static_cast<uint32_t>(data.size()), data.data());
    std::vector<uint8_t> back(data.size());
    nand_read_range(address, 0, static_cast<uint32_t>(back.size()), back.data());
    return back;
}

using FlashTest = SimTerminalTest;

TEST_F(FlashTest, WrittenBytesLandAtTheirAddressAndReadBack) {
    Boot("KV_RIM_3_VM");
    struct Row {
        uint32_t address;
        size_t length;
    };
    for (const Row& row : {Row{0, 16}, Row{0x1234, 300}, Row{kTestFlashSize - 8, 8}}) {
        SCOPED_TRACE(row.address);
        const std::vector<uint8_t> data = Pattern(row.length, static_cast<uint8_t>(row.address));
        ASSERT_EQ(nand_write_range(row.address, 0, static_cast<uint32_t>(data.size()), data.data()), 0);
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(nand_read_range(row.address, 0, static_cast<uint32_t>(back.size()), back.data()), 0);
        EXPECT_EQ(back, data);
        const std::vector<uint8_t> image = ReadBytes(State("nand.img"));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + row.address));
        if (row.address > 0) {
            EXPECT_EQ(image[row.address - 1], 0xFF);
        }
    }
}

TEST_F(FlashTest, AccessPastTheFlashEndIsRefusedAndTouchesNothing) {
    Boot("KV_RIM_3_VM");
    struct Row {
        uint32_t address;
        uint32_t length;
    };
    for (const Row& row : {Row{kTestFlashSize - 4, 8}, Row{kTestFlashSize, 1}, Row{0xFFFFFFF0u, 0x20}}) {
        SCOPED_TRACE(row.address);
        const std::vector<uint8_t> before = ReadBytes(State("nand.img"));
        const std::vector<uint8_t> data(row.length, 0x00);
        EXPECT_EQ(nand_write_range(row.address, 0, row.length, data.data()), -1);
        EXPECT_EQ(ReadBytes(State("nand.img")), before);

        std::vector<uint8_t> buffer(row.length, 0x77);
        EXPECT_EQ(nand_read_range(row.address, 0, row.length, buffer.data()), -1);
        EXPECT_EQ(buffer, std::vector<uint8_t>(row.length, 0x77));
    }
}

TEST_F(FlashTest, VerifyFaultSpoilsTheConfiguredNumberOfReadBacksAcrossProcesses) {
    Boot("KV_RIM_3_VM", "faults.nand_verify=0x2000:3");
    const std::vector<uint8_t> data = Pattern(64, 1);

    // A read without a write before it is no read-back and uses up nothing.
    std::vector<uint8_t> erased(64);
    nand_read_range(0x2000, 0, 64, erased.data());
    EXPECT_EQ(erased, std::vector<uint8_t>(64, 0xFF));
    // Another address is not affected.
    EXPECT_EQ(WriteAndReadBack(0x3000, data), data);

    // One spoiled read-back per write: reading again without a new write sees the flash as it is.
    EXPECT_EQ(RunInChildProcess([&] {
                  bool spoiled = WriteAndReadBack(0x2000, data) != data;
                  std::vector<uint8_t> again(data.size());
                  nand_read_range(0x2000, 0, static_cast<uint32_t>(again.size()), again.data());
                  return spoiled && again == data ? 0 : 1;
              }),
              0);
    EXPECT_EQ(RunInChildProcess([&] {
                  bool spoiled =
                      WriteAndReadBack(0x2000, data) != data && WriteAndReadBack(0x2000, data) != data;
                  return spoiled ? 0 : 1;
              }),
              0);
    EXPECT_EQ(WriteAndReadBack(0x2000, data), data);
    EXPECT_EQ(WriteAndReadBack(0x2000, data), data);
    // The flash itself holds what was written all along.
    const std::vector<uint8_t> image = ReadBytes(State("nand.img"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 0x2000));
}

TEST_F(FlashTest, MalformedVerifyFaultIsIgnored) {
    for (const char* fault : {"0x2000", "x:1", "0x2000:-1", ":"}) {
        SCOPED_TRACE(fault);
        Boot("KV_RIM_3_VM", std::string("faults.nand_verify=") + fault);
        const std::vector<uint8_t> data = Pattern(8, 9);
        EXPECT_EQ(WriteAndReadBack(0x2000, data), data);
    }
}

}  // namespace
}  // namespace kvsim_test
