// Firmware file checks and the file's CRC; the file read through its 128-byte buffer.
#include "rcvupdate/firmware_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/terminal.h"
#include "rcv_fixtures.h"

namespace {

using rcvtest::Bytes;
using rcvtest::MakeFirmware;
using rcvtest::MemorySource;

using rcvtest::BitwiseCrc;

TEST(FirmwareCrc, MatchesTheReceiversChecksum) {
    Bytes pattern(1000);
    // 1000 bytes span seven 128-byte buffers and 104 bytes, so the CRC runs across several buffer
    // refills.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 31 + 7);
    const struct {
        const char* name;
        Bytes data;
        uint32_t crc;
    } rows[] = {
        {"nine digits", rcvtest::ToBytes("123456789"), 0x2DFD2D88},
        {"empty file", {}, 0},
        {"several read buffers", pattern, BitwiseCrc(pattern)},
    };
    for (const auto& row : rows) {
        MemorySource source(row.data);
        // crc starts at 1, so the empty-file row shows that FirmwareCrc writes 0 instead of
        // leaving the old value.
        uint32_t crc = 1;
        EXPECT_TRUE(rcvupdate::FirmwareCrc(source, crc)) << row.name;
        EXPECT_EQ(crc, row.crc) << row.name;
    }
}

TEST(FirmwareCrc, AFileThatEndsEarlyIsReported) {
    MemorySource source(MakeFirmware("PXA1", "RK2", "123", 600));
    // The shrink applies from the first Rewind on, so this fails only because FirmwareCrc rewinds
    // before reading. GetSize still reports 600 while just 100 bytes can be read.
    source.shrinkFromPass = 1;
    source.shrinkTo = 100;
    uint32_t crc = 0;
    EXPECT_FALSE(rcvupdate::FirmwareCrc(source, crc));
}

// Replaces only the first match and returns the image unchanged when there is none; a replacement
// of another length shifts the rest of the file.
Bytes Replace(Bytes image, const std::string& fromText, const std::string& to) {
    const Bytes from = rcvtest::ToBytes(fromText);
    auto at = std::search(image.begin(), image.end(), from.begin(), from.end());
    if (at == image.end()) return image;
    at = image.erase(at, at + static_cast<long>(from.size()));
    image.insert(at, to.begin(), to.end());
    return image;
}

// The expected version texts put a dot after the first two digits and drop a leading zero: 123
// gives 12.3, and 0512 gives 5.12.
TEST(ScanFirmware, ChecksPlatformMarkersAndType) {
    const Bytes good = MakeFirmware("PXA1", "RK2", "123", 400);
    // Eighty sevens come out as "77." and 60 sevens, which is 63 characters.
    const std::string longDigits(80, '7');
    // "R\0" and "2A1" are split so that \0 followed by 2 is not read as the octal escape \02. The
    // correctly spelled HARDWAREVERSION is rejected because the scanner looks for HARDWAREVRSION
    // as written.
    const struct {
        const char* name;
        Bytes image;
        bool accepted;
        int code;
        std::string appVersion;
    } rows[] = {
        {"good file", good, true, 5, "12.3"},
        {"leading zero dropped", MakeFirmware("DRG2", "TM3", "0512", 300), true, 7, "5.12"},
        {"other platform tag", MakeFirmware("PXA2", "RK2", "123", 300), false, 0, ""},
        {"no branch word", Replace(good, std::string("\0\0\0\xEA", 4), "ABCD"), false, 0, ""},
        {"no version marker", Replace(good, "THISISTHEAPP", "THISISANAPP"), false, 0, ""},
        {"no hardware marker", Replace(good, "HARDWAREVRSION", "HARDWAREVERSION"), false, 0, ""},
        {"zero in the type letters",
         Replace(good, "RK2A1",
                 std::string("R\0"
                             "2A1",
                             5)),
         false, 0, ""},
        {"zero after the type letters", Replace(good, "RK2A1", std::string("RK2A\0", 5)), false, 0, ""},
        {"empty marker before the real one",
         Replace(good, "HIRAVO", std::string("HIRAVO.THISISTHEAPPVERSION->\0HIRAVO", 35)), true, 5, "12.3"},
        {"unknown type letters", MakeFirmware("IMX6", "XYZ", "123", 300), true, 0, "12.3"},
        {"long version cut to 63 characters", MakeFirmware("OMAP", "RK2", longDigits, 300), true, 5,
         std::string("77.") + std::string(60, '7')},
    };
    for (const auto& row : rows) {
        MemorySource source(row.image);
        rcvupdate::FirmwareImageInfo info;
        EXPECT_EQ(rcvupdate::ScanFirmware(source, info), row.accepted) << row.name;
        if (!row.accepted) continue;
        // Unknown type letters still pass the scan, with code 0.
        EXPECT_EQ(info.receiverCode, row.code) << row.name;
        EXPECT_EQ(std::string(info.appVersionText.data()), row.appVersion) << row.name;
        EXPECT_EQ(std::string(info.hardwareVersionText.data()), "HW 2.0") << row.name;
    }
}

// OMAP and SITA share both addresses.
TEST(ScanFirmware, PlatformGivesBothFlashAddresses) {
    const struct {
        const char* tag;
        uint32_t first, second;
    } rows[] = {{"PXA1", 0x100000, 0x300000}, {"DRG2", 0x8000, 0x80000},   {"MX31", 0x60000, 0x240000},
                {"OMAP", 0x80000, 0x800000},  {"SITA", 0x80000, 0x800000}, {"IMX6", 0x80000, 0x580000}};
    for (const auto& row : rows) {
        MemorySource source(MakeFirmware(row.tag, "RK2", "10", 200));
        rcvupdate::FirmwareImageInfo info;
        ASSERT_TRUE(rcvupdate::ScanFirmware(source, info)) << row.tag;
        EXPECT_EQ(info.firstAddress, row.first) << row.tag;
        EXPECT_EQ(info.secondAddress, row.second) << row.tag;
    }
}

class FileByteSourceTest : public ::testing::Test {
  protected:
    // Each test gets its own state directory and a rebuilt terminal, so files from one test cannot
    // reach another.
    void SetUp() override {
        char pattern[] = "/tmp/rcvupdate-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        stateDir = pattern;
        setenv("KVRIM_STATE", stateDir.c_str(), 1);
        ce::ResetTerminal();
        ce::Terminal();
    }
    void TearDown() override { std::filesystem::remove_all(stateDir); }
    std::string stateDir;
};

// The 300 bytes hold 0 to 255 and then 0 to 43. Both passes must read them all, and after Close
// reads fail and the size reads 0.
TEST_F(FileByteSourceTest, ReadsTheWholeFileAgainAfterRewind) {
    Bytes content(300);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    std::ofstream(ce::HostPath(u"\\fw.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<long>(content.size()));
    rcvupdate::FileByteSource source;
    ASSERT_TRUE(source.Open("\\FW.BIN"));  // the terminal's names ignore case
    EXPECT_EQ(source.GetSize(), 300u);
    for (int pass = 0; pass < 2; ++pass) {
        Bytes read;
        for (uint8_t byte; source.ReadByte(byte);) read.push_back(byte);
        EXPECT_EQ(read, content) << "pass " << pass;
        source.Rewind();
    }
    source.Close();
    uint8_t byte;
    EXPECT_FALSE(source.ReadByte(byte));
    EXPECT_EQ(source.GetSize(), 0u);
}

TEST_F(FileByteSourceTest, MissingFileIsRefused) {
    rcvupdate::FileByteSource source;
    EXPECT_FALSE(source.Open("\\missing.bin"));
    // A null name is refused like a missing file.
    EXPECT_FALSE(source.Open(nullptr));
}

}  // namespace
