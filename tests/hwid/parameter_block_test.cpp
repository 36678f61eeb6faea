/*
 * Tests the parameter-block helpers: the checksum, the block length of each version, the
 * conversion of version 3 and 4 layouts to the layout shown as version 7, the decoding of the
 * extended production fields, and the reading of the stored block. The conversion tests start from
 * a pattern block, so each moved byte can be traced back to the offset it came from. After each
 * conversion the stored 16-bit checksum is checked by summing 1256 bytes with the checksum field
 * set to zero.
 */
#include "hwid/parameter_block.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/text.h"
#include "tests/hwid/simulated_terminal.h"

namespace {

using hwid::ParameterBuffer;
namespace param = hwid::param;

// Adds up the first length bytes as unsigned 32-bit values. The conversion tests complement this
// sum and cut it to 16 bits to get the expected checksum.
uint32_t ByteSum(const ParameterBuffer& block, size_t length) {
    return std::accumulate(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length), uint32_t{0});
}

// A block of the version with every byte up to its length holding a pattern, so moves can be traced.
ParameterBuffer PatternBlock(int32_t version, size_t length) {
    // The value-initialised buffer leaves every byte past length at zero, and the test at 322
    // depends on that.
    ParameterBuffer block{};
    // Byte i holds (i*7+3) mod 256. For example, byte 304 holds 2131 mod 256 = 83, so a moved byte
    // shows which offset it came from.
    for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    // The version is written over the pattern after filling, so the conversion sees the intended
    // version.
    hwid::SetU32(block, param::kVersion, static_cast<uint32_t>(version));
    return block;
}

// An empty range gives all ones. The bytes 1, 2, 3 sum to 6, giving ~6. Four 0xFF bytes sum to
// 0x3FC. In the last row the byte 100 lies past the length and is left out.
TEST(ParameterChecksum, IsTheComplementOfTheByteSumOverTheLength) {
    struct Row {
        std::vector<uint8_t> bytes;
        size_t length;
        uint32_t expected;
    };
    const Row rows[] = {
        {{}, 0, 0xFFFFFFFF},
        {{1, 2, 3}, 3, ~uint32_t{6}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, ~uint32_t{0x3FC}},
        {{1, 2, 3, 100}, 3, ~uint32_t{6}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(hwid::ParameterChecksum(row.bytes.data(), row.length), row.expected) << row.bytes.size();
}

// Only versions 3, 4, 7 and 8 have a length; 5, 6 and values out of range give 0.
TEST(ParameterBlockLength, KnowsTheVersionsTheOperationsWrite) {
    const std::pair<int32_t, size_t> rows[] = {{3, 432}, {4, 444}, {7, 1104}, {8, 1256}, {5, 0},
                                               {6, 0},   {0, 0},   {-1, 0},   {9, 0}};
    for (const auto& [version, length] : rows)
        EXPECT_EQ(hwid::ParameterBlockLength(version), length) << version;
}

// A version-3 block comes out marked as version 7. Its wide field moves from the old offset to the
// new one, and the 12 bytes at 304 move to 444, the end of a version-4 block.
TEST(ConvertParameterBlockForDisplay, Version3MovesTheWideFieldAndTheThreeValues) {
    ParameterBuffer original = PatternBlock(3, 432);
    ParameterBuffer block = original;
    hwid::ConvertParameterBlockForDisplay(block);

    EXPECT_EQ(hwid::GetI32(block, param::kVersion), 7);
    for (size_t i = 0; i < param::kWideFieldLength; ++i)
        ASSERT_EQ(block[param::kWideField + i], original[param::kOldWideField + i]) << i;
    // The first 12 bytes of the old field are taken as the three values, as in a version-4 block.
    for (size_t i = 0; i < 12; ++i) ASSERT_EQ(block[444 + i], original[304 + i]) << i;
    // The source of the three values is cleared after the move.
    for (size_t i = 304; i < 316; ++i) ASSERT_EQ(block[i], 0) << i;
    // 456 is 444 + 12. The pattern stopped at 432, so everything past the moved values must still
    // be zero.
    for (size_t i = 456; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
    // The checksum field is zeroed in a copy so that the stored checksum does not count towards
    // its own sum.
    ParameterBuffer zeroed = block;
    hwid::SetU16(zeroed, param::kChecksum, 0);
    EXPECT_EQ(hwid::GetU16(block, param::kChecksum), static_cast<uint16_t>(~ByteSum(zeroed, 1256)));
}

// A version-4 block gets the same 12-byte move as version 3, while bytes 316 to 443 stay where
// they are.
TEST(ConvertParameterBlockForDisplay, Version4MovesTheThreeValues) {
    ParameterBuffer original = PatternBlock(4, 444);
    ParameterBuffer block = original;
    hwid::ConvertParameterBlockForDisplay(block);
    EXPECT_EQ(hwid::GetI32(block, param::kVersion), 7);
    for (size_t i = 0; i < 12; ++i) ASSERT_EQ(block[444 + i], original[304 + i]) << i;
    for (size_t i = 304; i < 316; ++i) ASSERT_EQ(block[i], 0) << i;
    for (size_t i = 316; i < 444; ++i) ASSERT_EQ(block[i], original[i]) << i;
    ParameterBuffer zeroed = block;
    hwid::SetU16(zeroed, param::kChecksum, 0);
    EXPECT_EQ(hwid::GetU16(block, param::kChecksum), static_cast<uint16_t>(~ByteSum(zeroed, 1256)));
}

// Versions 5 to 7 are shown as 7, while 8 and 9 keep their number. Once the version is put back,
// the whole block, checksum field included, equals the original, so no byte was moved.
TEST(ConvertParameterBlockForDisplay, LaterVersionsKeepTheirLayout) {
    const std::pair<int32_t, int32_t> rows[] = {{5, 7}, {6, 7}, {7, 7}, {8, 8}, {9, 9}};
    for (const auto& [version, shown] : rows) {
        ParameterBuffer original = PatternBlock(version, 1256);
        ParameterBuffer block = original;
        hwid::ConvertParameterBlockForDisplay(block);
        EXPECT_EQ(hwid::GetI32(block, param::kVersion), shown) << version;
        hwid::SetU32(block, param::kVersion, static_cast<uint32_t>(version));
        EXPECT_EQ(block, original) << version;
    }
}

// The fields are little-endian. For example, 0x2C, 0x01 gives serialD 0x012C = 300, and FE FF FF
// FF read as a signed 32-bit value gives numberE -2. Each version group is four numbers followed
// by a first and a second character.
TEST(ReadExtendedProduction, ReadsTheSerialAndVersionFields) {
    ParameterBuffer block{};
    const size_t base = param::kExtendedProduction;
    const uint8_t fields[] = {3,   1,    'K',  'R',  '3',  'V',  'M', '0', '4', '7', '1', '1', 'A',
                              7,   0x2C, 0x01, 1,    2,    3,    4,   0,   'B', 5,   6,   7,   8,
                              'C', 0,    0xFE, 0xFF, 0xFF, 0xFF, 9,   9,   9,   9,   'x', 'y'};
    std::copy(std::begin(fields), std::end(fields), block.begin() + base);
    hwid::ExtendedProduction production = hwid::ReadExtendedProduction(block);
    EXPECT_EQ(production.numberA, 3);
    EXPECT_EQ(production.numberB, 1);
    EXPECT_EQ(production.serialText, u"KR3VM04711");  // ten bytes, no terminator needed
    EXPECT_EQ(production.serialLetter, 'A');
    EXPECT_EQ(production.serialC, 7);
    EXPECT_EQ(production.serialD, 300);
    EXPECT_EQ(production.version1.numbers[3], 4);
    EXPECT_EQ(production.version1.first, 0);
    EXPECT_EQ(production.version1.second, 'B');
    EXPECT_EQ(production.version2.first, 'C');
    EXPECT_EQ(production.numberE, -2);
    EXPECT_EQ(production.version3.second, 'y');
}

// The buffer is filled with 0xAA beforehand, so a zero at 1104, the version-7 length, shows that
// the read also writes the bytes past the version's length. The returned value is the block
// version.
TEST(ReadParameterBlock, ReadsTheStoredBlockOfTheTerminal) {
    SimulatedTerminal terminal("KV_RIM_3_VM", "parameter.version=7");
    ParameterBuffer block;
    block.fill(0xAA);
    EXPECT_EQ(hwid::ReadParameterBlock(block), 7);
    EXPECT_EQ(hwid::GetU32(block, param::kWinceStart), 0x340000u);
    EXPECT_EQ(block[1104], 0);  // nothing beyond the version's length
}

}  // namespace
