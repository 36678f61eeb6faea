/*
 * Checks ce::Format, Format8 and FormatTo against printf-style expectations, including formats and
 * arguments that do not match. Each row keeps its label so a failing case is named, and the later
 * tests check that huge widths, precisions and floating-point values stay within kMaxFormatWidth.
 */
#include <cmath>
#include "platform/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, PlaceholdersAndUntrustedFormats) {
    const char16_t* none = nullptr;
    struct Row {
        const char* label;
        std::u16string actual;
        std::u16string expected;
    } rows[] = {
        {"zero padded", ce::Format(u"%02d:%04d", 5, -5), u"05:-005"},
        {"hex", ce::Format(u"%X %08x %#x", 255, 0xBEEF, 255), u"FF 0000beef 0xff"},
        {"negative in 32-bit hex", ce::Format(u"0x%08x", -1), u"0xffffffff"},
        {"unsigned as int", ce::Format(u"%d %u", 0xFFFFFFFFu, -1), u"-1 4294967295"},
        {"64-bit", ce::Format(u"%I64d %lld", 1LL << 40, -(1LL << 40)), u"1099511627776 -1099511627776"},
        {"left and right text", ce::Format(u"[%-6s][%6s]", u"ab", "cd"), u"[ab    ][    cd]"},
        {"8-bit text in wide format", ce::Format(u"%S|%hs|%ls", "a\xE4", "b", u"c"), u"a\xE4|b|c"},
        {"precision cuts text", ce::Format(u"%.3s", u"abcdef"), u"abc"},
        {"star width and precision", ce::Format(u"[%*d][%-*d][%.*s]", 4, 7, 3, 8, 2, u"xyz"),
         u"[   7][8  ][xy]"},
        {"flags", ce::Format(u"%+d % d %o %#o", 5, 5, 8, 8), u"+5  5 10 010"},
        {"floating point", ce::Format(u"%5.2f|%e|%g", 3.14159, 1500.0, 0.5), u" 3.14|1.500000e+03|0.5"},
        {"characters", ce::Format(u"%c%c%3c", 'A', u'Ü', 'z'), u"AÜ  z"},
        {"zero character writes nothing", ce::Format(u"AB%c%02d", 0, 7), u"AB07"},
        {"percent", ce::Format(u"100%%"), u"100%"},
        {"missing text argument", ce::Format(u"[%s][%5s]"), u"[][     ]"},
        {"missing number argument", ce::Format(u"[%d][%x][%c]"), u"[0][0][]"},
        {"%n writes nothing and takes its argument", ce::Format(u"a%nb%d", 5, 7), u"ab7"},
        {"number for a text placeholder", ce::Format(u"%s/%s", 42, -3), u"42/-3"},
        {"text for a number placeholder", ce::Format(u"%d", u"12"), u"0"},
        {"null text", ce::Format(u"%s", none), u"(null)"},
        {"unknown conversion copied", ce::Format(u"%y%d", 1), u"%y1"},
        {"format ending inside a placeholder", ce::Format(u"50%-", 1), u"50%-"},
        {"pointer", ce::Format(u"%p", reinterpret_cast<const void*>(0x1234)), u"00001234"},
    };
    // The label goes with each failure, because all rows share one expectation line.
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.label;
}

TEST(Format, WidthsAndPrecisionsAreBounded) {
    // A width far beyond any int still gives exactly kMaxFormatWidth characters, so the width is
    // capped, not overflowed.
    EXPECT_EQ(ce::Format(u"%99999999999d", 1).size(), static_cast<size_t>(ce::kMaxFormatWidth));
    EXPECT_EQ(ce::Format(u"%*s", 5000000, u"x").size(), static_cast<size_t>(ce::kMaxFormatWidth));
    // The precision is capped at kMaxFormatWidth digits; the one integer digit and the point make
    // the size kMaxFormatWidth + 2.
    EXPECT_EQ(ce::Format(u"%.99999f", 1.0).size(), static_cast<size_t>(ce::kMaxFormatWidth) + 2);
    EXPECT_EQ(ce::Format(u"%.9999999d", 1).size(), static_cast<size_t>(ce::kMaxFormatWidth));
    // 1e308 has 309 integer digits; with the point and the 6 default decimals that is 316
    // characters, below the cap.
    EXPECT_EQ(ce::Format(u"%f", 1e308).size(), 316u);
}

TEST(Format, FloatingPointForIntegerPlaceholdersIsCut) {
    // A double passed for a star width is cut to an integer and then capped like any other width.
    EXPECT_EQ(ce::Format(u"%*d", 1e308, 7).size(), static_cast<size_t>(ce::kMaxFormatWidth));
    // Values outside the 64-bit range saturate at its ends instead of wrapping.
    EXPECT_EQ(ce::Format(u"%lld", -1e308), u"-9223372036854775808");
    EXPECT_EQ(ce::Format(u"%llu", 1e308), u"18446744073709551615");
    EXPECT_EQ(ce::Format(u"%d", std::nan("")), u"0");
    // Conversion cuts toward zero: 42.9 prints as 42.
    EXPECT_EQ(ce::Format(u"%d", 42.9), u"42");
    // The most negative 64-bit width still gives exactly kMaxFormatWidth characters.
    EXPECT_EQ(ce::Format(u"%*d", -9223372036854775807LL - 1, 7).size(), static_cast<size_t>(ce::kMaxFormatWidth));
}

TEST(Format, EightBitAndFixedBuffer) {
    // Wide text in an 8-bit format is converted to 8 bits; the second character of the argument
    // comes out as a question mark.
    EXPECT_EQ(ce::Format8("%s=%02X %s", "key", 10, u"\x00E4\x4E2D"), "key=0A \xE4?");
    // Missing arguments print as empty text and 0, as in the wide version.
    EXPECT_EQ(ce::Format8("%-4s|%d|%s", "ab"), "ab  |0|");

    char16_t buffer[6];
    // With room for 6 units, 5 characters and the terminator fit, and the count returned leaves
    // out the terminator.
    EXPECT_EQ(ce::FormatTo(buffer, 6, u"part %d of %d", 10, 20), 5u);
    EXPECT_EQ(std::u16string(buffer), u"part ");
}

}  // namespace
