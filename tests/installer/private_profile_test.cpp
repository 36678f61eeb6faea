/*
 * Tests the installer's own reading and writing of Windows-style settings files, both 8-bit files
 * and UTF-16 files with a byte order mark. Reads must match section and key without regard to
 * case, strip quotes and fit the caller's buffer. Writes must change only the lines concerned,
 * keep the file's encoding and go through a temporary .tmp copy that is gone afterwards. A missing
 * file shows a message box, which the fixture catches and records as text, caption and type
 * instead of waiting for a user.
 */
#include "installer/private_profile.h"

#include <random>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "tests/installer/terminal_fixture.h"

using installer::GetPrivateProfileString;
using installer::WritePrivateProfileString;

namespace {

// 8-bit bytes of a text whose characters all lie in the Western code page below 0x80 or above 0x9F.
std::string Latin1(std::u16string_view text) {
    // Each character keeps only its low byte, which is why the texts used must stay inside that
    // code page.
    std::string bytes;
    for (char16_t c : text) bytes.push_back(static_cast<char>(c));
    return bytes;
}

struct Encoding {
    const char* name;
    std::string (*encode)(std::u16string_view);
};

// Tests that take a text run once per entry, so every read and write is checked in both kinds of
// file.
const Encoding kEncodings[] = {
    {"8-bit", Latin1},
    {"UTF-16", [](std::u16string_view text) { return Utf16Le(text); }},
};

// A line of 605 characters is far longer than the 100-character buffer of Get, and a rewrite must
// still carry it over unchanged.
const std::u16string kLongLine = u"Path=" + std::u16string(600, u'p');

}  // namespace

class PrivateProfileTest : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        // Returning OK at once lets a failed open go on without a user.
        ce::SetMessageBoxHandler([this](void*, ce::WStringView text, ce::WStringView caption, uint32_t type) {
            boxes_.push_back(ce::ToUtf8(text) + "|" + ce::ToUtf8(caption) + "|" + std::to_string(type));
            return ce::kIdOk;
        });
    }
    void TearDown() override {
        // The handler is removed because it captures this test object, which is gone after the
        // test.
        ce::SetMessageBoxHandler(nullptr);
        TerminalTest::TearDown();
    }

    // The returned length counts the characters written without the closing zero, so it sizes the
    // result directly.
    static ce::WString Get(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                           const char16_t* file = u"\\Harddisk\\settings.ini") {
        char16_t buffer[100];
        uint32_t length = GetPrivateProfileString(section, key, defaultValue, buffer, 100, file);
        return ce::WString(buffer, length);
    }

    std::vector<std::string> boxes_;
};

// The rows show that quotes and trailing spaces are removed, an unclosed quote only loses its
// opening mark, a lone CR ends a line, and an empty value gives the default. A key must match
// whole. The first [SECTION_TECU] header, which has trailing spaces, does not yield Speed, while
// Ort under the second header is found.
TEST_F(PrivateProfileTest, ReadsValuesWithoutCaseAndQuotes) {
    const std::u16string text =
        u"; settings of the guidance application\r\n"
        u"[PLUGIN]\r\n"
        u"Name = \"Guidance\"  \r\n"
        u"Open=\"half\n"
        u"Empty=\r"
        u"  Indented = yes\r\n"
        u"\r\n"
        u"[SECTION_TECU]  \r\n"
        u"Speed = 12\r\n"
        u"[SECTION_TECU]\r\n"
        u"Ort=K\u00F6ln";
    struct Row {
        const char16_t* section;
        const char16_t* key;
        const char16_t* defaultValue;
        ce::WString expected;
    };
    const Row rows[] = {
        {u"PLUGIN", u"Name", nullptr, u"Guidance"},
        {u"plugin", u"NAME", nullptr, u"Guidance"},
        {u"PLUGIN", u"Open", nullptr, u"half"},
        {u"PLUGIN", u"Empty", u"none", u"none"},
        {u"PLUGIN", u"Indented", nullptr, u"yes"},
        {u"PLUGIN", u"Nam", u"d", u"d"},
        {u"PLUGIN", u"Ort", nullptr, u""},
        {u"SECTION_TECU", u"Speed", u"d", u"d"},
        {u"Section_Tecu", u"ort", nullptr, u"K\u00F6ln"},
        {u"MISSING", u"Name", u"fallback", u"fallback"},
        {nullptr, u"Name", u"no section", u"no section"},
    };
    for (const Encoding& encoding : kEncodings) {
        WriteFile(u"\\Harddisk\\settings.ini", encoding.encode(text));
        for (const Row& row : rows) {
            EXPECT_EQ(Get(row.section, row.key, row.defaultValue), row.expected)
                << encoding.name << " " << ce::ToUtf8(row.section ? row.section : u"(null)") << " "
                << ce::ToUtf8(row.key);
        }
    }
    // Every file here exists, so no message box may appear.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(PrivateProfileTest, CutsResultsToTheBuffer) {
    WriteFile(u"\\Harddisk\\settings.ini", "[S]\r\nName=Guidance\r\nSpeed=12\r\nMode=auto\r\n[T]\r\nx=1\r\n");
    char16_t buffer[24];
    // With room for 4 characters the value is cut to 3 and closed with a zero.
    EXPECT_EQ(GetPrivateProfileString(u"S", u"Name", nullptr, buffer, 4, u"\\Harddisk\\settings.ini"), 3u);
    EXPECT_EQ(ce::WString(buffer), u"Gui");

    struct Row {
        uint32_t size;
        ce::WString expected;  // the buffer up to the returned length and its zero
    };
    // With no key the section's key names come back, each ended by a zero, with one more zero
    // after the list. When the list is cut, the last name is shortened so the buffer ends with two
    // zeros and the length is the size minus 1. For example, size 10 gives Name, Spe and length 9.
    const Row rows[] = {
        {20, ce::WString(u"Name\0Speed\0Mode\0\0", 17)},
        {10, ce::WString(u"Name\0Spe\0\0", 10)},
        {8, ce::WString(u"Name\0S\0\0", 8)},
        {3, ce::WString(u"N\0\0", 3)},
    };
    for (const Row& row : rows) {
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        uint32_t length =
            GetPrivateProfileString(u"S", nullptr, nullptr, buffer, row.size, u"\\Harddisk\\settings.ini");
        EXPECT_EQ(length + 1, row.expected.size()) << row.size;
        EXPECT_EQ(ce::WString(buffer, length + 1), row.expected) << row.size;
        // The character at the buffer's size is still '#', which shows nothing is written past the
        // given size.
        EXPECT_EQ(buffer[row.size], u'#') << row.size;
    }
    // A missing buffer or a size of 0 gives 0.
    EXPECT_EQ(GetPrivateProfileString(u"S", u"Name", u"d", nullptr, 10, u"\\Harddisk\\settings.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileString(u"S", u"Name", u"d", buffer, 0, u"\\Harddisk\\settings.ini"), 0u);
}

TEST_F(PrivateProfileTest, WritesKeepTheEncodingAndEveryOtherByte) {
    const std::u16string head =
        u"; head\r\n[PLUGIN]\r\nName=Guidance\r\n; inside\r\nPort=1\r\nPort=2\r\n\r\n";
    const std::u16string tecu =
        u"[SECTION_TECU]\r\n  Indented = yes\r\n" + kLongLine + u"\r\nOrt=K\u00F6ln\r\n";
    struct Row {
        const char* name;
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        std::u16string expected;
    };
    // The rows show that a set writes the key as the caller spells it, and a new key goes after
    // the section's last key line, before its blank line. A new section goes at the end of the
    // file, and a delete removes only the first matching line. Deleting a section drops its header
    // and keys but keeps comments and blank lines.
    const Row rows[] = {
        {"set", u"plugin", u"NAME", u"Other",
         u"; head\r\n[PLUGIN]\r\nNAME=Other\r\n; inside\r\nPort=1\r\nPort=2\r\n\r\n" + tecu},
        {"add key", u"PLUGIN", u"Baud", u"9600", head + u"Baud=9600\r\n" + tecu},
        {"add at the end", u"SECTION_TECU", u"Land", u"DE", head + tecu + u"Land=DE\r\n"},
        {"add section", u"GPS", u"Port", u"COM3", head + tecu + u"[GPS]\r\nPort=COM3\r\n"},
        {"delete key", u"PLUGIN", u"port", nullptr,
         u"; head\r\n[PLUGIN]\r\nName=Guidance\r\n; inside\r\nPort=2\r\n\r\n" + tecu},
        {"delete section", u"PLUGIN", nullptr, nullptr, u"; head\r\n; inside\r\n\r\n" + tecu},
        {"delete missing key", u"PLUGIN", u"Nope", nullptr, head + tecu},
        {"no section", nullptr, u"Name", u"x", head + tecu},
    };
    for (const Encoding& encoding : kEncodings) {
        for (const Row& row : rows) {
            // The file is written anew for each row, so each edit starts from the same text.
            WriteFile(u"\\Harddisk\\settings.ini", encoding.encode(head + tecu));
            EXPECT_EQ(WritePrivateProfileString(row.section, row.key, row.value, u"\\Harddisk\\settings.ini"),
                      1)
                << encoding.name << " " << row.name;
            // Comparing against the encoded expectation shows an 8-bit file stays 8-bit and a
            // UTF-16 file keeps its mark.
            EXPECT_EQ(ReadFile(u"\\Harddisk\\settings.ini"), encoding.encode(row.expected))
                << encoding.name << " " << row.name;
            EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\settings.ini.tmp")) << encoding.name << " " << row.name;
        }
    }
    // Without a file name the write fails with 0.
    EXPECT_EQ(WritePrivateProfileString(u"S", u"k", u"v", nullptr), 0);
}

TEST_F(PrivateProfileTest, MissingFileShowsTheBoxAndIsCreatedByAWrite) {
    EXPECT_EQ(Get(u"GPS", u"Port", u"COM1", u"\\Harddisk\\new.ini"), u"COM1");
    // One box appears with an empty caption and type 0, and the log gets lines naming the file and
    // error 2.
    EXPECT_EQ(boxes_, std::vector<std::string>{"CreateFile failed on INI file||0"});
    std::string log = DebugLog();
    EXPECT_NE(log.find("ERROR: profile line "), std::string::npos) << log;
    EXPECT_NE(log.find("CreateFile failed on INI file: \\Harddisk\\new.ini, err 2"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Could not open INI file: \\Harddisk\\new.ini"), std::string::npos) << log;

    EXPECT_EQ(WritePrivateProfileString(u"GPS", u"Port", u"COM3", u"\\Harddisk\\new.ini"), 1);
    EXPECT_EQ(ReadFile(u"\\Harddisk\\new.ini"), "[GPS]\r\nPort=COM3\r\n");
    // The write adds a second box yet still creates the file, in 8-bit with CRLF line ends.
    EXPECT_EQ(boxes_.size(), 2u);
}

// A bare file name is placed in \Windows, and the lowercase path used to read it back still finds
// it.
TEST_F(PrivateProfileTest, NameWithoutFolderLiesInWindows) {
    ce::CreateDirectory(u"\\Windows");
    EXPECT_EQ(WritePrivateProfileString(u"GPS", u"Port", u"COM3", u"gps.ini"), 1);
    EXPECT_EQ(ReadFile(u"\\windows\\gps.ini"), "[GPS]\r\nPort=COM3\r\n");
    EXPECT_EQ(Get(u"GPS", u"Port", nullptr, u"gps.ini"), u"COM3");
}

TEST_F(PrivateProfileTest, FailedWritesLeaveTheFileAsItWas) {
    const std::string original = "[S]\r\nk=old\r\n";
    WriteFile(u"\\Harddisk\\rom.ini", original);
    // A file marked as in ROM must refuse the write and return 0. It must keep its bytes, leave no
    // .tmp file behind and log the reason.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\Harddisk\\rom.ini", ce::kAttrInRom));
    EXPECT_EQ(WritePrivateProfileString(u"S", u"k", u"new", u"\\Harddisk\\rom.ini"), 0);
    EXPECT_EQ(ReadFile(u"\\Harddisk\\rom.ini"), original);
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\rom.ini.tmp"));
    EXPECT_NE(DebugLog().find("WritePrivateProfileString: Unable to write to \\Harddisk\\rom.ini - in ROM"),
              std::string::npos);

    // The temporary copy can't be made when a folder has its name.
    WriteFile(u"\\Harddisk\\busy.ini", original);
    ASSERT_TRUE(ce::CreateDirectory(u"\\Harddisk\\busy.ini.tmp"));
    EXPECT_EQ(WritePrivateProfileString(u"S", u"k", u"new", u"\\Harddisk\\busy.ini"), 0);
    EXPECT_EQ(ReadFile(u"\\Harddisk\\busy.ini"), original);
    EXPECT_NE(DebugLog().find("Could not open output file: \\Harddisk\\busy.ini.tmp"), std::string::npos);
}

// Broken settings files: reading gives the default or a bounded value, and a write still lands readably.
TEST_F(PrivateProfileTest, BrokenFilesAreHandledSafely) {
    // A fixed seed gives the same 50,000 random bytes on every run.
    std::mt19937 random(11);
    std::string garbage(50000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    struct Row {
        const char* name;
        std::string content;
    };
    const Row rows[] = {
        {"binary", garbage},
        {"only CR", std::string(1000, '\r')},
        {"no line end", "[S]k=v" + std::string(3000, 'x')},
        {"odd UTF-16", Utf16Le(u"[S]\r\nk=v") + "z"},
        {"empty", ""},
        {"one byte", "["},
    };
    for (const Row& row : rows) {
        WriteFile(u"\\Harddisk\\broken.ini", row.content);
        char16_t buffer[8];
        // Whatever the file holds, the result fits the 8-character buffer along with its zero.
        EXPECT_LE(GetPrivateProfileString(u"S", u"k", u"d", buffer, 8, u"\\Harddisk\\broken.ini"), 7u)
            << row.name;
        // The write must succeed on each broken file, and its new key must read back.
        EXPECT_EQ(WritePrivateProfileString(u"new", u"key", u"value", u"\\Harddisk\\broken.ini"), 1)
            << row.name;
        EXPECT_EQ(Get(u"new", u"key", nullptr, u"\\Harddisk\\broken.ini"), u"value") << row.name;
    }
    // Each of the three lone CRs is kept as a line and written back as CRLF, and the new section
    // follows them.
    WriteFile(u"\\Harddisk\\broken.ini", std::string(3, '\r'));
    EXPECT_EQ(WritePrivateProfileString(u"S", u"k", u"v", u"\\Harddisk\\broken.ini"), 1);
    EXPECT_EQ(ReadFile(u"\\Harddisk\\broken.ini"), "\r\n\r\n\r\n[S]\r\nk=v\r\n");
}
