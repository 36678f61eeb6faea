// nand.dll of the simulated terminal: the flash file byte for byte, refusals, and the verify fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>

#include "platform/devices.h"
#include "platform/text.h"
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

// With nand.short_file the file ends behind the last byte written and everything past it reads erased: after
// each write the file is a flash of erased bytes with every write so far laid over it, cut behind the last.
TEST_F(FlashTest, ShortFlashFileEndsBehindTheLastWrittenByte) {
    Boot("KV_RIM_3_VM", "nand.short_file=1");
    EXPECT_TRUE(ReadBytes(State("nand.img")).empty());
    struct Row {
        uint32_t address;
        size_t length;
    };
    std::vector<uint8_t> flash(kTestFlashSize, 0xFF);
    size_t end = 0;
    for (const Row& row : {Row{0x1000, 16}, Row{0x10, 8}, Row{0x2F000, 0x1800}, Row{kTestFlashSize - 8, 8}}) {
        SCOPED_TRACE(row.address);
        const std::vector<uint8_t> data = Pattern(row.length, static_cast<uint8_t>(row.address >> 4));
        ASSERT_EQ(nand_write_range(row.address, 0, static_cast<uint32_t>(data.size()), data.data()), 0);
        std::copy(data.begin(), data.end(), flash.begin() + row.address);
        end = std::max(end, row.address + row.length);
        EXPECT_EQ(ReadBytes(State("nand.img")), std::vector<uint8_t>(flash.begin(), flash.begin() + end));
        // A read across the file's end sees the written bytes and then erased ones.
        std::vector<uint8_t> back(0x2000);
        const uint32_t from = static_cast<uint32_t>(std::min<size_t>(end, kTestFlashSize - back.size()) - 4);
        ASSERT_EQ(nand_read_range(from, 0, static_cast<uint32_t>(back.size()), back.data()), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), flash.begin() + from));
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

// The flash-fault lines of events.log, which also records every write.
std::string FlashFaultLines(const std::string& events) {
    std::istringstream lines(events);
    std::string line, faults;
    while (std::getline(lines, line))
        if (line.rfind("flash-fault ", 0) == 0) faults += line + "\n";
    return faults;
}

// Each operation of the worker may write its own part of the flash map of the model: BIOS image 1 from 0,
// image 2 from 0x8000 (KV_RIM) or 0x10000, the FPGA of the KV_RIM_3 VM from 0x40000, the logo area from
// 0x150000 there and from 0x40000 elsewhere, the Windows CE image from 0x340000. A write beyond is still made
// and reported in events.log.
TEST_F(FlashTest, WritesOutsideTheOperationsPartAreFlashFaults) {
    struct Row {
        const char* model;
        const char16_t* operation;  // empty: no operation runs
        uint32_t address;
        uint32_t length;
        const char* fault;  // the line's end after "written=", empty for none
    };
    const Row rows[] = {
        {"KV_RIM_3_VM", u"-l 480 800 16", 0x150000, 768000, ""},
        {"KV_RIM_3_VM", u"-l 480 800 24", 0x2C7000, 0x80000, "0x2c7000-0x347000 part=\"Windows CE image\""},
        {"KV_RIM_3_VM", u"-l", 0x140000, 0x20000, "0x140000-0x160000 part=\"FPGA\""},
        {"KV_RIM_3_QX", u"-l", 0x40000, 0x2F0000, ""},
        {"KV_RIM_3_QX", u"-f x.bin", 0x40000, 0x100, "0x40000-0x40100 part=\"logo area\""},
        {"KV_RIM_3_VM", u"-f x.bin", 0x40000, 0x110000, ""},
        {"KV_RIM_3_VM", u"-f x.bin", 0x40000, 0x110001, "0x40000-0x150001 part=\"logo area\""},
        {"KV_RIM", u"-b a:b:KV_RIM_2", 0, 0x8000, ""},
        {"KV_RIM", u"-b a:b:KV_RIM_2", 0, 0x8001, "0x0-0x8001 part=\"BIOS image 2\""},
        {"KV_RIM_1N_QX", u"-b a:b:KV_RIM_1N_QX", 0x10000, 0x30000, ""},
        {"OLD_BIOS", u"-b a:b:KV_RIM_2", 0x8000, 0x38000, ""},
        {"KV_RIM_3_VM", u"-w nk.bin:KV_RIM_3_VM", 0x340000, 0x80000, ""},
        {"KV_RIM_3_VM", u"-w nk.bin:KV_RIM_3_VM", 0x33FFFF, 2, "0x33ffff-0x340001 part=\"logo area\""},
        {"KV_RIM_3_VM", u"-a x.hex", 0x1000, 16, "0x1000-0x1010 part=\"BIOS image 1\""},
        {"KV_RIM_3_VM", u"-x", 0x0, 0x80000, "0x0-0x80000 part=\"BIOS image 1, BIOS image 2, FPGA\""},
        {"KV_RIM_3_VM", u"", 0x0, 0x100, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + ce::ToUtf8(row.operation));
        Boot(row.model, "nand.size=4194304");
        const std::vector<uint8_t> data = Pattern(row.length, 3);
        {
            std::optional<ce::FlashOperationMarker> running;
            if (*row.operation) running.emplace(row.operation);
            EXPECT_EQ(nand_write_range(row.address, 0, row.length, data.data()), 0);
        }
        const std::vector<uint8_t> image = ReadBytes(State("nand.img"));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + row.address));
        const std::string events = FlashFaultLines(ReadText(State("events.log")));
        const std::string expected = *row.fault ? "flash-fault operation=\"" + ce::ToUtf8(row.operation) +
                                                      "\" written=" + row.fault + "\n"
                                                : "";
        EXPECT_EQ(events, expected);
    }
}

// A flash whose address lines fail (faults.nand_misdirect) puts a write and its read-back somewhere else: the
// logo meant for 0x150000 lands over the BIOS, which the flash reports.
TEST_F(FlashTest, MisdirectedWriteLandsElsewhereAndIsAFlashFault) {
    Boot("KV_RIM_3_VM", "nand.size=4194304;faults.nand_misdirect=0x150000:0x0");
    const std::vector<uint8_t> data = Pattern(0x100, 5);
    {
        ce::FlashOperationMarker running(u"-l");
        EXPECT_EQ(WriteAndReadBack(0x150000, data), data);
        EXPECT_EQ(WriteAndReadBack(0x150100, data), data);
    }
    const std::vector<uint8_t> image = ReadBytes(State("nand.img"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
    EXPECT_EQ(image[0x150000], 0xFF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 0x150100));
    EXPECT_EQ(FlashFaultLines(ReadText(State("events.log"))),
              "flash-fault operation=\"-l\" written=0x0-0x100 part=\"BIOS image 1\"\n");
}

}  // namespace
}  // namespace kvsim_test
