/*
 * Table-driven tests for the platform text and error helpers. Valid rows must convert between
 * UTF-8 and UTF-16 exactly in both directions. The invalid rows fix how many replacement
 * characters each kind of bad input gives. The last test checks that the last-error value is kept
 * per thread and that error codes map to fixed system texts.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/errors.h"

namespace {

TEST(Text, Utf8RoundTripsAndReplacesInvalidInput) {
    struct Row {
        const char* label;
        std::string utf8;
        std::u16string wide;
    } rows[] = {
        {"ascii", "Harddisk", u"Harddisk"},
        {"umlauts and euro",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         u"Grüße €"},
        {"outside the basic plane", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ce::ToUtf8(row.wide), row.utf8) << row.label;
        EXPECT_EQ(ce::FromUtf8(row.utf8), row.wide) << row.label;
    }
    // The expected counts show the replacement rule: a sequence cut off at the end gives one
    // U+FFFD, while the over-long, surrogate and out-of-range sequences give one U+FFFD per byte
    // (two, three and four).
    struct Invalid {
        const char* label;
        std::string utf8;
        std::u16string wide;
    } invalid[] = {
        {"stray byte",
         "a\xFF"
         "b",
         u"a\xFFFD"
         u"b"},
        {"cut sequence at the end", "a\xE2\x82", u"a\xFFFD"},
        {"over-long slash", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
    };
    for (const Invalid& row : invalid) EXPECT_EQ(ce::FromUtf8(row.utf8), row.wide) << row.label;
    // A lone surrogate on the UTF-16 side is replaced too, not copied into the UTF-8 output.
    EXPECT_EQ(ce::ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
}

TEST(Text, WesternCodePageAndSignedWidening) {
    // Bytes 0x80 and 0x9F map to characters outside Latin-1, while 0x81, which has no character in
    // the code page, passes through as U+0081.
    EXPECT_EQ(ce::FromCp1252("\xE4\xF6\xFC\xC4\xDF\x80\x9F\x81"), u"äöüÄß€Ÿ\x0081");
    EXPECT_EQ(ce::ToCp1252(u"äöüÄß€Ÿ"), "\xE4\xF6\xFC\xC4\xDF\x80\x9F");
    // Each character the code page cannot hold becomes one '?'; this includes U+0080, for which
    // the code page has no byte.
    EXPECT_EQ(ce::ToCp1252(u"\x4E2D\x0080"), "??");
    // WidenSigned treats each byte as a signed char, so 0xE4 sign-extends to 0xFFE4 rather than
    // becoming U+00E4.
    EXPECT_EQ(ce::WidenSigned("A\xE4"), std::u16string(u"A\xFFE4"));
}

TEST(Text, CaseRulesAndBoundedCopy) {
    EXPECT_TRUE(ce::WEqualNoCase(u"\\NANDFLASH\\ÄRGER.BMP", u"\\nandflash\\ärger.bmp"));
    EXPECT_FALSE(ce::WEqualNoCase(u"abc", u"abcd"));
    EXPECT_LT(ce::WCompareNoCase(u"apple", u"BANANA"), 0);
    EXPECT_GT(ce::WCompareNoCase(u"b", u"A"), 0);
    // The upper case of ÿ lies outside Latin-1 at U+0178; the multiplication sign sits among the
    // capital letters but has no case, so WToLower leaves it as it is.
    EXPECT_EQ(ce::WToUpper(u'ÿ'), u'\x0178');
    EXPECT_EQ(ce::WToLower(u'×'), u'×');
    EXPECT_EQ(ce::WLen(nullptr), 0u);

    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    // With 4 slots WCopy copies at most 3 characters plus a terminator and returns the count
    // copied: "abc" out of "abcdef".
    EXPECT_EQ(ce::WCopy(buffer, 4, u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // With size 0 nothing is written, not even a terminator, so buffer[0] still holds 'a'.
    EXPECT_EQ(ce::WCopy(buffer, 0, u"abc"), 0u);
    EXPECT_EQ(buffer[0], u'a');
}

}  // namespace

namespace {

// The new thread starts at 0, and its SetLastError(3) does not reach the main thread's 5.
TEST(Errors, LastErrorPerThreadAndSystemTexts) {
    ce::SetLastError(5);
    std::thread([] {
        EXPECT_EQ(ce::GetLastError(), 0u);
        ce::SetLastError(3);
    }).join();
    EXPECT_EQ(ce::GetLastError(), 5u);
    struct Row {
        uint32_t code;
        std::u16string text;
    } rows[] = {
        {2, u"The system cannot find the file specified."},
        {3, u"The system cannot find the path specified."},
        {5, u"Access is denied."},
        {145, u"The directory is not empty."},
        {183, u"Cannot create a file when that file already exists."},
        {112, u"There is not enough space on the disk."},
        {9999, u""},
    };
    // A code with no known text, such as 9999, gives an empty string.
    for (const Row& row : rows)
        EXPECT_EQ(std::u16string(ce::SystemMessageText(row.code)), row.text) << row.code;
}

}  // namespace
