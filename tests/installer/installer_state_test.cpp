// Start-up values of the installer: stick root, "-auto:", serial identifier and terminal variant.
#include "installer/installer_state.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "terminal_fixture.h"

namespace installer {
namespace {

// The stick root is the folder part of the module path with its leading backslash dropped, so
// nested folders keep their inner backslash. A bare file name or an empty path gives an empty
// root.
TEST(StickRoot, IsTheProgramFolderWithoutLeadingBackslash) {
    const struct {
        const char16_t* modulePath;
        const char16_t* stickRoot;
    } rows[] = {
        {u"\\Harddisk\\KVRIMInstaller.exe", u"Harddisk"},
        {u"\\Harddisk2\\KVRIMInstaller.exe", u"Harddisk2"},
        {u"\\Harddisk\\tools\\KVRIMInstaller.exe", u"Harddisk\\tools"},
        {u"KVRIMInstaller.exe", u""},
        {u"", u""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(StickRootOf(row.modulePath), row.stickRoot) << ce::ToUtf8(row.modulePath);
}

// The folder is whatever follows "-auto:" up to the end of the command line, even when the
// argument is not first and the rest has spaces. No text after it, or no argument at all, gives an
// empty folder.
TEST(AutoFolder, IsEverythingBehindTheArgument) {
    EXPECT_EQ(AutoFolderOf(u"-auto:Install_CE"), u"Install_CE");
    EXPECT_EQ(AutoFolderOf(u"x -auto:Install CE 2"), u"Install CE 2");
    EXPECT_EQ(AutoFolderOf(u"-auto:"), u"");
    EXPECT_EQ(AutoFolderOf(u"Install_CE"), u"");
}

// Bytes laid into a wide text two by two, as the BIOS library returns the serial data block.
ce::WString Block(const std::string& bytes) {
    // Byte i goes into character i / 2, as the low byte when i is even and the high byte when it
    // is odd. For the bytes "AB" that is one character 0x4241, and an odd count leaves the last
    // character's high byte zero.
    ce::WString block((bytes.size() + 1) / 2, u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        block[i / 2] =
            static_cast<char16_t>(block[i / 2] | (static_cast<uint8_t>(bytes[i]) << (8 * (i % 2))));
    return block;
}

// A block that is absent, empty, or whose bytes after the leading pair are zero gives "unknown".
// The other rows check the identifier formed from the block's bytes.
TEST(SerialIdentifier, IsFormedFromTheSerialDataBlock) {
    EXPECT_EQ(SerialIdentifierOf(Block(std::string("\x01\x10KR3VM04711A\x07,\x01", 16))),
              u"KR3VM04711A07300");
    EXPECT_EQ(SerialIdentifierOf(Block(std::string("\x01\x10KR2QX00777H\x02M", 15))), u"KR2QX00777H02077");
    EXPECT_EQ(SerialIdentifierOf(std::nullopt), u"unknown");
    EXPECT_EQ(SerialIdentifierOf(Block(std::string("\x01\x10\0\0", 4))), u"unknown");
    EXPECT_EQ(SerialIdentifierOf(ce::WString()), u"unknown");
}

// Backslash, slash and colon in the block each become an underscore in the identifier, while dots
// are kept.
TEST(SerialIdentifier, SeparatorsCannotLeadOutOfTheProtocolFolder) {
    EXPECT_EQ(SerialIdentifierOf(Block(std::string("\x01\x10..\\..\\x/:yZ\x01\x02\x00", 16))),
              u".._.._x__yZ01002");
}

// The identifier gives a first variant, and an identifier not matched gives 0. In these rows
// display types 0 and 22 leave that variant as it is, while 23, 24, 25 and 32 replace it with 3 or
// 4.
TEST(TerminalVariant, FollowsIdentifierAndDisplayType) {
    const struct {
        const char16_t* identifier;
        int displayType;
        int variant;
    } rows[] = {
        {u"KV_RIM_3 VM", 22, 1},  {u"KV_RIM_3 VM extra", 0, 1},
        {u"KV_RIM_1N VM", 22, 1}, {u"KV_RIM_3 P_CONTROL", 22, 2},
        {u"KV_RIM_3 QX", 22, 0},  {u"KV_RIM_3 VM", 24, 3},
        {u"KV_RIM", 32, 3},       {u"KV_RIM", 25, 4},
        {u"KV_RIM_1N QX", 23, 4}, {u"KV_RIM_3 V", 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VariantForDisplayType(row.displayType, VariantForIdentifier(row.identifier)), row.variant)
            << ce::ToUtf8(row.identifier) << " display " << row.displayType;
    }
}

class ClockTest : public TerminalTest {};

// Dates from 1 January 2009 through 31 December 2090 are kept along with their hour. Earlier or
// later dates, such as 2008-12-31 or 2091-01-01, are reset to midnight on 1 December 2009.
TEST_F(ClockTest, ALostClockIsSetToTheFirstOfDecember2009) {
    const struct {
        uint16_t year, month, day;
        bool fixed;
    } rows[] = {
        {2091, 1, 1, true},  {2090, 12, 31, false}, {2008, 12, 31, true},
        {2009, 1, 1, false}, {1980, 1, 1, true},
    };
    for (const auto& row : rows) {
        ce::SystemTime time;
        time.year = row.year;
        time.month = row.month;
        time.day = row.day;
        time.hour = 13;
        time.minute = 14;
        // Setting the clock must succeed, or the checks below would test whatever time the
        // terminal already had.
        ASSERT_TRUE(ce::SetLocalTime(time));
        FixLostClock();
        ce::SystemTime now = ce::GetLocalTime();
        if (row.fixed) {
            EXPECT_EQ(now.year, 2009) << row.year;
            EXPECT_EQ(now.month, 12) << row.year;
            EXPECT_EQ(now.day, 1) << row.year;
            EXPECT_EQ(now.hour, 0) << row.year;
        } else {
            EXPECT_EQ(now.year, row.year);
            EXPECT_EQ(now.day, row.day) << row.year;
            EXPECT_EQ(now.hour, 13) << row.year;
        }
    }
}

}  // namespace
}  // namespace installer
