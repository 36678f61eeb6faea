// The boot step of the simulated terminal: flash, parameter block and the libraries in \Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/library.h"
#include "platform/terminal.h"
#include "sim/terminal/terminal_devices.h"
#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

// Reads four bytes at the offset in host byte order. The caller must keep offset + 4 within the
// block.
uint32_t Le32(const std::vector<uint8_t>& block, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, &block[offset], 4);
    return value;
}

// The stored checksum equals the low 16 bits of the complement of the byte sum, its own field counted as 0.
bool ChecksumValid(const std::vector<uint8_t>& block, size_t length) {
    uint32_t sum = 0;
    // Bytes 4 and 5 hold the checksum itself, so they count as 0. For example, a byte sum of
    // 0x1234 makes the stored value 0xEDCB.
    for (size_t i = 0; i < length; ++i) sum += (i == 4 || i == 5) ? 0 : block[i];
    return static_cast<uint16_t>(block[4] | (block[5] << 8)) == static_cast<uint16_t>(~sum);
}

using BootTest = SimTerminalTest;

// For every model, the flash file is kTestFlashSize bytes, all 0xFF. The parameter file is always
// 1256 bytes. Its version at offset 8 matches the profile, the checksum covers ParameterLength of
// that version, and the production variant sits at offset 276.
TEST_F(BootTest, EveryModelBootsWithErasedFlashAndValidParameterBlock) {
    for (const char* model :
         {"KV_RIM", "KV_RIM_3_VM", "KV_RIM_3_QX", "KV_RIM_3_P_CONTROL", "KV_RIM_3_CODESYS", "KV_RIM_1N_VM",
          "KV_RIM_1N_QX", "KV_RIM_1N_CODESYS", "OLD_BIOS"}) {
        SCOPED_TRACE(model);
        Boot(model);
        std::vector<uint8_t> flash = ReadBytes(State("nand.img"));
        ASSERT_EQ(flash.size(), kTestFlashSize);
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));

        std::vector<uint8_t> block = ReadBytes(State("param.bin"));
        ASSERT_EQ(block.size(), 1256u);
        const auto version = static_cast<int32_t>(Le32(block, 8));
        EXPECT_EQ(version, ce::ProfileNumber("parameter.version"));
        EXPECT_TRUE(ChecksumValid(block, kvsim::ParameterLength(version)));
        EXPECT_EQ(Le32(block, 276), static_cast<uint32_t>(ce::ProfileNumber("parameter.production_variant")));
    }
}

// Versions 3, 4, 7 and 8 use lengths 432, 444, 1104 and 1256, while the file stays 1256 bytes with
// zeros past the length. The serial at 594..603 lies past the length for versions 3 and 4, so it
// reads as zeros there. Versions 7 and 8 carry the serial followed by 'B', 12 and 41, as in the
// BIOS serial block.
TEST_F(BootTest, ParameterBlockOfEachVersionHasItsLengthAndChecksum) {
    struct Row {
        int version;
        size_t length;
        bool production;
    };
    for (const Row& row : {Row{3, 432, false}, Row{4, 444, false}, Row{7, 1104, true}, Row{8, 1256, true}}) {
        SCOPED_TRACE(row.version);
        Boot("KV_RIM_3_QX", "parameter.version=" + std::to_string(row.version));
        std::vector<uint8_t> block = ReadBytes(State("param.bin"));
        ASSERT_EQ(block.size(), 1256u);
        EXPECT_EQ(Le32(block, 8), static_cast<uint32_t>(row.version));
        EXPECT_TRUE(ChecksumValid(block, row.length));
        EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(row.length), block.end(),
                                [](uint8_t b) { return b == 0; }));
        const std::string serial(block.begin() + 594, block.begin() + 604);
        EXPECT_EQ(serial == "KR3QX01234", row.production);
        if (row.production) {
            EXPECT_EQ(block[604], 'B');
            EXPECT_EQ(block[605], 12);
            EXPECT_EQ(block[606] | (block[607] << 8), 41);
        }
    }
}

// The parameter file is overwritten and one flash byte is changed, then the terminal reboots with
// a flash half as large again. Both changes survive, and only the added tail from kTestFlashSize
// onward is erased.
TEST_F(BootTest, ExistingFlashAndParameterBlockAreKeptAndFlashGrowsErased) {
    Boot("KV_RIM_3_VM");
    WriteBytes(State("param.bin"), std::vector<uint8_t>(1256, 0x5A));
    std::vector<uint8_t> flash = ReadBytes(State("nand.img"));
    flash[0x10] = 0x00;
    WriteBytes(State("nand.img"), flash);

    const uint32_t grown = kTestFlashSize + kTestFlashSize / 2;
    Reboot("nand.size=" + std::to_string(grown));

    EXPECT_EQ(ReadBytes(State("param.bin")), std::vector<uint8_t>(1256, 0x5A));
    std::vector<uint8_t> after = ReadBytes(State("nand.img"));
    ASSERT_EQ(after.size(), grown);
    EXPECT_EQ(after[0x10], 0x00);
    EXPECT_TRUE(
        std::all_of(after.begin() + kTestFlashSize, after.end(), [](uint8_t b) { return b == 0xFF; }));
}

// bios.get_info=0 drops GetInfo, OLD_BIOS lacks it too, and bios.init=0 drops bios_init.
// bios.present=0 leaves no library at all. GetVersionString is exported by every present variant.
TEST_F(BootTest, BiosLibraryVariantFollowsTheProfile) {
    struct Row {
        const char* model;
        const char* overrides;
        bool present, getInfo, init;
    };
    const Row rows[] = {
        {"KV_RIM_3_VM", "", true, true, true},
        {"KV_RIM_3_VM", "bios.get_info=0", true, false, true},
        {"OLD_BIOS", "", true, false, true},
        {"KV_RIM_3_VM", "bios.init=0", true, true, false},
        {"KV_RIM_3_VM", "bios.present=0", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + row.overrides);
        Boot(row.model, row.overrides);
        ce::Library bios(u"bios.dll");
        ASSERT_EQ(bios.IsLoaded(), row.present);
        if (!row.present) continue;
        EXPECT_EQ(bios.Symbol("GetInfo") != nullptr, row.getInfo);
        EXPECT_EQ(bios.Symbol("bios_init") != nullptr, row.init);
        EXPECT_NE(bios.Symbol("GetVersionString"), nullptr);
    }
}

TEST_F(BootTest, BiosLibraryIsRemovedWhenARunSaysItIsAbsent) {
    Boot("KV_RIM_3_VM");
    ASSERT_TRUE(ce::Library(u"bios.dll").IsLoaded());
    // The absence lasts only for the run that states it. The following Reboot with no overrides
    // brings the library back.
    Reboot("bios.present=0");
    EXPECT_FALSE(ce::Library(u"bios.dll").IsLoaded());
    Reboot("");
    EXPECT_TRUE(ce::Library(u"bios.dll").IsLoaded());
}

// The VM profile has no arm7_spi.dll. arm7.function=0 keeps the library loaded but without its
// download export.
TEST_F(BootTest, Arm7LibraryVariantFollowsTheProfile) {
    struct Row {
        const char* model;
        const char* overrides;
        bool present, function;
    };
    const Row rows[] = {
        {"KV_RIM_3_QX", "", true, true},
        {"KV_RIM_3_QX", "arm7.function=0", true, false},
        {"KV_RIM_3_QX", "arm7.present=0", false, false},
        {"KV_RIM_3_VM", "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + row.overrides);
        Boot(row.model, row.overrides);
        ce::Library arm7(u"arm7_spi.dll");
        ASSERT_EQ(arm7.IsLoaded(), row.present);
        if (row.present) {
            EXPECT_EQ(arm7.Symbol("start_arm7_spi_download") != nullptr, row.function);
        }
    }
}

}  // namespace
}  // namespace kvsim_test
