/*
 * Checks the two UTF-8 conversion routines with table-driven cases. Decode sizes the decoder's
 * output with guard units set to kUnwritten and reads back everything up to the first untouched
 * unit. Encode clears the encoder's output, places kUnwrittenByte guards after it, and turns any
 * byte written past the given length into a marker string. The cases cover one-byte, two-byte and
 * longer sequences, cutting at the output's limit, bytes lying beyond the given input length,
 * negative and zero sizes, and null buffers.
 */
#include "base/utf8_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The decoder's output starts filled with this value. Decode takes the first unit still holding it
// as the end of what was written, so no expected result may contain 0xCCCC.
constexpr char16_t kUnwritten = 0xCCCC;
// The guard bytes after the encoder's output hold this value. Any other value there means the
// encoder wrote beyond outLength.
constexpr char kUnwrittenByte = 'Z';

// Decodes the first inLength bytes of `input` (the rest lies beyond the input) into an output of outCount
// characters followed by guard characters; returns every unit that was written.
std::u16string Decode(const std::string& input, int inLength, int outCount) {
    // Eight spare units after outCount catch a terminator or characters written past the limit.
    // For example, outCount 4 gives 12 units, and a unit written at index 4 would show up in the
    // result.
    std::vector<char16_t> out(static_cast<size_t>(outCount) + 8, kUnwritten);
    UTF8Decode2BytesUnicode(out.data(), outCount, input.data(), inLength);
    std::u16string written;
    for (char16_t c : out) {
        // The loop stops only at an untouched unit. Zeros the decoder writes are therefore kept in
        // the result, and for outCount 0 the result stays empty.
        if (c == kUnwritten) break;
        written += c;
    }
    return written;
}

// Appends the zero unit that the decoder writes after its characters, because Decode keeps written
// zeros.
std::u16string Terminated(std::u16string text) {
    text += u'\0';
    return text;
}

TEST(Utf8DecodeTest, DecodesOneAndTwoByteSequences) {
    struct Row {
        const char* name;
        std::string input;
        int inLength;
        int outCount;
        std::u16string written;
    };
    // Longer sequences are read with the two-byte rule. For 0xE2 0x82: (0x02<<6)|0x02 gives
    // U+0082, and the lone 0xAC after it is skipped. For 0xF0 0x9F: (0x10<<6)|0x1F gives U+041F.
    // An output of 4 takes three characters plus the zero, an output of 1 takes only the zero, and
    // a lead byte that is last within inLength is dropped.
    const Row rows[] = {
        {"A and a-umlaut", "A\xC3\xA4", 3, 10, Terminated(u"A\u00E4")},
        {"euro sign: lead byte decoded with two-byte rule", "\xE2\x82\xAC", 3, 10, Terminated(u"\u0082")},
        {"four-byte sequence", "\xF0\x9F\x98\x80", 4, 10, Terminated(u"\u041F")},
        {"lowest and highest two-byte values", "\xC2\x80\xDF\xBF", 4, 10, Terminated(u"\u0080\u07FF")},
        {"ten bytes into four characters", "ABCDEFGHIJ", 10, 4, Terminated(u"ABC")},
        {"one byte less than the output", "ABC", 3, 4, Terminated(u"ABC")},
        {"lead byte last within limit reads its partner", "A\xC3\xA4X", 4, 3, Terminated(u"A\u00E4")},
        {"lead byte last of the input", std::string("A\xC3\xA4", 3), 2, 10, Terminated(u"A")},
        {"lone continuation bytes",
         "\x80"
         "A\xBF",
         3, 10, Terminated(u"A")},
        {"empty input", "", 0, 10, Terminated(u"")},
        {"negative input length", "ABC", -1, 10, Terminated(u"")},
        {"output of one character", "ABC", 3, 1, Terminated(u"")},
        {"output of no character", "ABC", 3, 0, u""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Decode(row.input, row.inLength, row.outCount), row.written) << row.name;
}

// Every byte from 0x80 to 0xFF at the start, in the middle and at the end of the input. The byte after the
// input (0xBF) would show up in the result if it were read.
TEST(Utf8DecodeTest, HighBytesInEveryPosition) {
    for (int value = 0x80; value <= 0xFF; ++value) {
        const char b = static_cast<char>(value);
        // Bytes from 0xC0 up act as lead bytes and absorb the following 'B'. Bytes from 0x80 to
        // 0xBF are continuation bytes and are skipped.
        const bool lead = value >= 0xC0;
        // This applies the two-byte rule by hand. For 0xC3: (0x03<<6)|(0x42&0x3F) = 0xC0|0x02 =
        // U+00C2.
        const char16_t withB = static_cast<char16_t>(((value & 0x1F) << 6) | ('B' & 0x3F));
        struct Row {
            const char* position;
            std::string input;
            std::u16string written;
        };
        const Row rows[] = {
            {"start", std::string{b, 'B', 'C'},
             lead ? Terminated(std::u16string{withB, u'C'}) : Terminated(u"BC")},
            {"middle", std::string{'A', b, 'B'},
             lead ? Terminated(std::u16string{u'A', withB}) : Terminated(u"AB")},
            {"end", std::string{'A', 'B', b}, Terminated(u"AB")},
        };
        for (const Row& row : rows) {
            // 0xBF follows the input but lies beyond inLength 3. If an end-position lead byte read
            // it, a character would be added, and "end" expects plain AB.
            const std::string withFollower = row.input + '\xBF';
            EXPECT_EQ(Decode(withFollower, 3, 10), row.written) << row.position << " byte " << value;
        }
    }
}

// Encodes inCount characters into an output of outLength bytes that the caller cleared, followed by guard
// bytes.
std::string Encode(const std::u16string& input, int inCount, int outLength) {
    // std::max turns negative lengths into an empty output, so only the eight guard bytes remain.
    std::vector<char> out(static_cast<size_t>(std::max(outLength, 0)) + 8, kUnwrittenByte);
    // Only the output part is cleared, so the zero after the last written byte ends the result at
    // the substr below.
    std::fill(out.begin(), out.begin() + std::max(outLength, 0), '\0');
    BytesUnicodeDecode2UTF8(out.data(), outLength, input.data(), inCount);
    // Any change to a guard byte replaces the whole result with a marker text that no row expects.
    for (size_t i = static_cast<size_t>(std::max(outLength, 0)); i < out.size(); ++i)
        if (out[i] != kUnwrittenByte) return "written past the output";
    const std::string written(out.data(), static_cast<size_t>(std::max(outLength, 0)));
    return written.substr(0, written.find('\0'));
}

TEST(Utf8EncodeTest, EncodesWithinTheOutput) {
    struct Row {
        const char* name;
        std::u16string input;
        int inCount;
        int outLength;
        std::string bytes;
    };
    // Surrogate units are encoded one at a time as three-byte sequences. Five one-byte characters
    // into five bytes give ABCD. Two euro signs into 5 stop after the first three bytes. A plus a
    // euro sign (1+3) do not fit into 3, while a two-byte character fills an output of 2.
    const Row rows[] = {
        {"a-umlaut", u"\u00E4", 1, 10, "\xC3\xA4"},
        {"euro sign", u"\u20AC", 1, 10, "\xE2\x82\xAC"},
        {"range limits", u"\u007F\u0080\u07FF\u0800\uFFFF", 5, 20,
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"surrogates one by one", u"\xD83D\xDE00", 2, 10, "\xED\xA0\xBD\xED\xB8\x80"},
        {"five characters into five bytes", u"ABCDE", 5, 5, "ABCD"},
        {"stops before a character that does not fit", u"\u20AC\u20AC", 2, 5, "\xE2\x82\xAC"},
        {"three bytes after an A do not fit into three", u"A\u20AC", 2, 3, "A"},
        {"two bytes fill two", u"\u00E4", 1, 2, "\xC3\xA4"},
        {"output of one byte", u"AB", 2, 1, ""},
        {"output of no byte", u"AB", 2, 0, ""},
        {"no input", u"AB", 0, 10, ""},
        {"negative input count", u"AB", -3, 10, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Encode(row.input, row.inCount, row.outLength), row.bytes) << row.name;
}

// Null input leaves the decoder's output as an empty zero-terminated text and leaves the encoder's
// output untouched. Null outputs need only return.
TEST(Utf8ConversionTest, NullBuffersAreIgnored) {
    char16_t text[4] = {u'x', u'x', u'x', u'x'};
    UTF8Decode2BytesUnicode(text, 4, nullptr, 5);
    EXPECT_EQ(text[0], u'\0');
    UTF8Decode2BytesUnicode(nullptr, 4, "abc", 3);
    char bytes[4] = {'x', 'x', 'x', 'x'};
    BytesUnicodeDecode2UTF8(bytes, 4, nullptr, 3);
    EXPECT_EQ(bytes[0], 'x');
    BytesUnicodeDecode2UTF8(nullptr, 4, u"abc", 3);
}

}  // namespace
