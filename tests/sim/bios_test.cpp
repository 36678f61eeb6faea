// The simulated BIOS library, loaded by name as the system loads it: answers from the terminal's profile.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/library.h"
#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

using GetInfoFn = const char16_t* (*)(int);
using GetTextFn = const char16_t* (*)();
using GetWordFn = uint32_t (*)();
using GetCustomerDataFn = const char* (*)(int);
using GetInfoDatFn = int (*)(int, void*, int);
using GetByteFn = uint8_t (*)();
using HornSetFn = void (*)(int, int);
using HornOffFn = void (*)();

// The bytes that a caller reads from the wide text's memory, up to its terminating zero character.
std::vector<uint8_t> TextBytes(const char16_t* text) {
    // The length counts 16-bit units up to the first zero unit, and that zero is not copied. Each
    // unit gives two bytes in memory order, so u"AB" yields 4 bytes. A block that holds a zero
    // unit is cut at that point.
    const size_t characters = std::char_traits<char16_t>::length(text);
    std::vector<uint8_t> bytes(characters * 2);
    std::memcpy(bytes.data(), text, bytes.size());
    return bytes;
}

using BiosTest = SimTerminalTest;

// Each selector answers with a profile text. An unknown selector such as 99 answers with an empty
// string, which ce::WString is then given.
TEST_F(BiosTest, GetInfoAnswersFromTheProfile) {
    Boot("KV_RIM_3_QX");
    ce::Library bios(u"bios.dll");
    ASSERT_TRUE(bios.IsLoaded());
    auto getInfo = bios.Function<GetInfoFn>("GetInfo");
    ASSERT_NE(getInfo, nullptr);
    struct Row {
        int selector;
        const char16_t* expected;
    };
    const Row rows[] = {
        {2, u"KV_RIM_3 QX"},
        {33, u"KV-RIM3 QX Rev. D"},
        {32, u"KR3QX01234B12041"},
        {0, u"Windows CE 6.0 R3 (Build 3122)"},
        {99, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selector);
        EXPECT_EQ(ce::WString(getInfo(row.selector)), row.expected);
    }
    // The logo code is the first character of selector 48.
    EXPECT_EQ(getInfo(48)[0], 4);
}

// Selector 35 is a raw byte block. Bytes 2 to 11 hold the serial text, byte 12 holds 'B', byte 13
// holds 12, and bytes 14 and 15 hold 41 in little-endian order. Because TextBytes stops at the
// first zero unit, the size check also guards against a zero unit inside the first 16 bytes.
TEST_F(BiosTest, SerialDataBlockReadsAsTheBytesOfTheProfile) {
    Boot("KV_RIM_3_QX");
    ce::Library bios(u"bios.dll");
    auto getInfo = bios.Function<GetInfoFn>("GetInfo");
    ASSERT_NE(getInfo, nullptr);
    const std::vector<uint8_t> block = TextBytes(getInfo(35));
    ASSERT_GE(block.size(), 16u);
    EXPECT_EQ(std::string(block.begin() + 2, block.begin() + 12), "KR3QX01234");
    EXPECT_EQ(block[12], 'B');
    EXPECT_EQ(block[13], 12);
    EXPECT_EQ(block[14] | (block[15] << 8), 41);
}

// Each row boots with only its own bios.info override. An escape takes exactly two hex digits, so
// "\x7E1" gives '~' and then '1', while "\x4" stays literal text. UTF-8 input becomes one unit per
// character, so ü gives 0xFC. Selector 35 packs raw bytes, so 01 02 03 becomes units 0x0201 and
// 0x0003.
TEST_F(BiosTest, ProfileTextsAreDecoded) {
    struct Row {
        int selector;
        const char* value;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {16, "BIOS \\x7E1", {'B', 0, 'I', 0, 'O', 0, 'S', 0, ' ', 0, '~', 0, '1', 0}},
        {18, "Gr\xC3\xBC\xC3\x9F", {'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0}},
        {35, "\\x01\\x02\\x03", {0x01, 0x02, 0x03, 0x00}},
        {34, "\\x4", {'\\', 0, 'x', 0, '4', 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        Boot("KV_RIM_3_QX", "bios.info." + std::to_string(row.selector) + "=" + row.value);
        ce::Library bios(u"bios.dll");
        auto getInfo = bios.Function<GetInfoFn>("GetInfo");
        ASSERT_NE(getInfo, nullptr);
        EXPECT_EQ(TextBytes(getInfo(row.selector)), row.bytes);
    }
}

// Customer data indexes 0 and 2 return their texts, with 2 as a single-byte \xE4 encoding. Index 4
// and the negative index -1 both return an empty string, not null.
TEST_F(BiosTest, OtherExportsAnswerFromTheProfile) {
    Boot("KV_RIM_3_QX");
    ce::Library bios(u"bios.dll");
    ASSERT_TRUE(bios.IsLoaded());
    EXPECT_EQ(ce::WString(bios.Function<GetTextFn>("GetVersionString")()), u"Windows CE 6.0 R3 (Build 3122)");
    EXPECT_EQ(bios.Function<GetWordFn>("GetHWInfo")(), 0x101u);
    EXPECT_EQ(bios.Function<GetWordFn>("GetDisplayBaseAddress")(), 0xA3F00000u);
    auto customer = bios.Function<GetCustomerDataFn>("GetCustomerData");
    EXPECT_STREQ(customer(0), "KORVANE");
    EXPECT_STREQ(customer(2), "Agrar\xE4 Service");
    EXPECT_STREQ(customer(4), "");
    EXPECT_STREQ(customer(-1), "");
}

// With room for 260 bytes, the call returns 1 and puts 24 in byte 3. With a size of 3, byte 3
// keeps its 0xEE, so the given size bounds the write. A null buffer returns 0.
TEST_F(BiosTest, InfoDatCarriesTheDisplayTypeWithinTheGivenSize) {
    Boot("KV_RIM_3_QX");
    ce::Library bios(u"bios.dll");
    auto getInfoDat = bios.Function<GetInfoDatFn>("GetInfoDat");
    ASSERT_NE(getInfoDat, nullptr);
    std::vector<uint8_t> record(260, 0xEE);
    EXPECT_EQ(getInfoDat(48, record.data(), 260), 1);
    EXPECT_EQ(record[3], 24);

    std::vector<uint8_t> small(8, 0xEE);
    getInfoDat(48, small.data(), 3);
    EXPECT_EQ(small[3], 0xEE);
    EXPECT_EQ(getInfoDat(48, nullptr, 260), 0);
}

// The overrides set start states 1 and 1 and end states 0 and 1. In a fresh process, the first
// call of each function gives its start state and the next call gives its end state, so the result
// is 1*8 + 1*4 + 0*2 + 1 = 13. A return of 99 would mean an export is missing.
TEST_F(BiosTest, BusEnableReportsTheStartStateFirstAndTheEndStateAfter) {
    Boot("KV_RIM_3_QX", "bios.can1=1;bios.can2=1;bios.can1_end=0;bios.can2_end=1");
    // A fresh process loads the library as the installer does at its start.
    const int sequence = RunInChildProcess([] {
        ce::Library bios(u"bios.dll");
        auto can1 = bios.Function<GetByteFn>("GetCan1Enable");
        auto can2 = bios.Function<GetByteFn>("GetCan2Enable");
        if (!can1 || !can2) return 99;
        int start1 = can1(), start2 = can2(), end1 = can1(), end2 = can2();
        return start1 * 8 + start2 * 4 + end1 * 2 + end2;
    });
    EXPECT_EQ(sequence, 0b1101);
}

// The off event has to appear after the on event, which records both arguments as given.
TEST_F(BiosTest, HornIsRecordedInTheEventLog) {
    Boot("KV_RIM_3_QX");
    ce::Library bios(u"bios.dll");
    bios.Function<HornSetFn>("Horn_set")(500, 75);
    bios.Function<HornOffFn>("Horn_off")();
    const std::string events = ReadText(State("events.log"));
    const size_t on = events.find("horn on 500 75\n");
    ASSERT_NE(on, std::string::npos);
    EXPECT_NE(events.find("horn off\n", on), std::string::npos);
}

}  // namespace
}  // namespace kvsim_test
