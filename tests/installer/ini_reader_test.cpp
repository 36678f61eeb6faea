/*
 * Tests three INI readers on files written to the simulated disk of the TerminalTest fixture.
 * IniReadValueA returns an optional narrow value. IniReadValueW returns wide text, empty when the
 * value is missing, decodes UTF-16, UTF-8 with a byte-order mark or Windows-1252, and turns \n and
 * \r escapes into line ends. IniSectionReader keeps state between calls: a call with
 * kIniSectionStart, a path and a section header returns the first line, and each following call
 * with kIniSectionNext and null arguments returns the next line, until it returns null. Each test
 * writes its file before reading it.
 */
#include "installer/ini_reader.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/installer/terminal_fixture.h"

using installer::IniReadValueA;
using installer::IniReadValueW;
using installer::IniSectionReader;
using installer::kIniSectionNext;
using installer::kIniSectionStart;

namespace {

// Replaces every LF with the given ending, so one text can be tried as an LF, CR LF and CR file.
std::string WithLineEnds(std::string text, const std::string& lineEnd) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Only the first call passes the path and the section; the later calls rely on the reader's kept
// position. The cap of 70000 lines stops a reader that never returns null.
std::vector<std::string> SectionLines(const char* path, const char* section) {
    std::vector<std::string> lines;
    for (const char* line = IniSectionReader(path, section, kIniSectionStart); line;
         line = IniSectionReader(nullptr, nullptr, kIniSectionNext)) {
        lines.emplace_back(line);
        if (lines.size() > 70000) break;
    }
    return lines;
}

// The lines cover trimming, a blank inside a key, a leading quote, a commented key, an empty
// value, a tab inside a key, a literal backslash-n, an indented header and a last line with no
// line end.
constexpr char kInstallIni[] =
    "[global]\n"
    "ListEntry =  Install CE   \n"
    "List Entry2=spaced key\n"
    "Quoted='quoted\n"
    ";ListEntryBackup=commented\n"
    "Empty=\n"
    "\n"
    "Tabbed\tKey=tab\n"
    "Path=a\\nb\n"
    "  [indented]\n"
    "AfterIndent=still global\n"
    "[other]\n"
    "OnlyOther=x\n"
    "ListEntryBackup=backup\n"
    "[last]\n"
    "Last=end";

}  // namespace

class IniReadValueATest : public TerminalTest {};

// "ListEntr" does not match as a prefix, and a key is looked up in its own section only. The
// indented "[indented]" does not end [global], because AfterIndent is still found there, and the
// narrow reader keeps the backslash-n as two characters.
TEST_F(IniReadValueATest, FindsValuesAsTheInstallerExpects) {
    struct Row {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"[global]", "ListEntry", "Install CE"},
        {"[global]", "ListEntry2", "spaced key"},
        {"[global]", "Quoted", "quoted"},
        {"[global]", "ListEntryBackup", std::nullopt},
        {"[global]", "ListEntr", std::nullopt},
        {"[global]", "Empty", ""},
        {"[global]", "TabbedKey", "tab"},
        {"[global]", "Path", "a\\nb"},
        {"[global]", "AfterIndent", "still global"},
        {"[global]", "OnlyOther", std::nullopt},
        {"[other]", "OnlyOther", "x"},
        {"[other]", "ListEntryBackup", "backup"},
        {"[other]", "ListEntry", std::nullopt},
        {"[last]", "Last", "end"},
        {"[missing]", "ListEntry", std::nullopt},
    };
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        WriteFile(u"\\Harddisk\\install.ini", WithLineEnds(kInstallIni, lineEnd));
        for (const Row& row : rows) {
            EXPECT_EQ(IniReadValueA("\\Harddisk\\install.ini", row.section, row.key), row.expected)
                << row.section << " " << row.key << " line end " << (lineEnd[0] == '\r' ? "CR" : "LF");
        }
    }
    EXPECT_EQ(IniReadValueA("\\Harddisk\\missing.ini", "[global]", "ListEntry"), std::nullopt);
}

// "Key=" at the end of the file gives nothing, while "Key" followed by a line end gives an empty
// value.
TEST_F(IniReadValueATest, EndOfFileBeforeTheValueGivesNothing) {
    struct Row {
        const char* content;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"[global]\nKey=value", "value"},
        {"[global]\nKey=", std::nullopt},
        {"[global]\nKey", std::nullopt},
        {"[global]", std::nullopt},
        {"", std::nullopt},
        {"[global]\nKey\n", ""},
    };
    for (const Row& row : rows) {
        WriteFile(u"\\Harddisk\\install.ini", row.content);
        EXPECT_EQ(IniReadValueA("\\Harddisk\\install.ini", "[global]", "Key"), row.expected) << row.content;
    }
}

// The 500-character value comes back as 199 characters. "Next" is still found, so the rest of an
// overlong line is skipped rather than read as a new line. Neither the 300-character key nor its
// 199-character cut matches.
TEST_F(IniReadValueATest, LinesLongerThanTheBuffersAreCut) {
    std::string longKey(300, 'K');
    std::string longValue(500, 'v');
    WriteFile(u"\\Harddisk\\install.ini",
              "[global]\n" + longKey + "=x\nLong=" + longValue + "\nNext=after\n");
    EXPECT_EQ(IniReadValueA("\\Harddisk\\install.ini", "[global]", "Long"), std::string(199, 'v'));
    EXPECT_EQ(IniReadValueA("\\Harddisk\\install.ini", "[global]", "Next"), "after");
    EXPECT_EQ(IniReadValueA("\\Harddisk\\install.ini", "[global]", longKey), std::nullopt);
    EXPECT_EQ(IniReadValueA("\\Harddisk\\install.ini", "[global]", std::string(199, 'K')), std::nullopt);
}

class IniReadValueWTest : public TerminalTest {};

// All three encodings must decode to the same text. The trailing blank after "Zeile 2" is trimmed,
// the "\\r" escape becomes CR, and a missing key gives "". Only the UTF-8 row carries a byte-order
// mark.
TEST_F(IniReadValueWTest, ReadsEachEncodingOfTheLanguageFile) {
    const std::u16string text =
        u"[language]\r\ntext_copy = Gr\u00FC\u00DFe aus K\u00F6ln\\nZeile 2 \r\ntext_euro=\u20AC 5\\r\r\n";
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"UTF-16", Utf16Le(text)},
        {"UTF-8",
         "\xEF\xBB\xBF[language]\r\ntext_copy = Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln\\nZeile 2 \r\n"
         "text_euro=\xE2\x82\xAC 5\\r\r\n"},
        {"Windows-1252",
         "[language]\r\ntext_copy = Gr\xFC\xDF"
         "e aus K\xF6ln\\nZeile 2 \r\ntext_euro=\x80 5\\r\r\n"},
    };
    ce::CreateDirectory(u"\\Harddisk\\Terminal");
    for (const Row& row : rows) {
        WriteFile(u"\\Harddisk\\Terminal\\language.ini", row.bytes);
        EXPECT_EQ(IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", u"text_copy"),
                  u"Gr\u00FC\u00DFe aus K\u00F6ln\nZeile 2")
            << row.name;
        EXPECT_EQ(IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", u"text_euro"),
                  u"\u20AC 5\r")
            << row.name;
        EXPECT_EQ(IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", u"text_none"), u"")
            << row.name;
    }
}

// Unlike the narrow reader, a missing file cannot be told apart from an empty value.
TEST_F(IniReadValueWTest, MissingFileGivesEmptyText) {
    EXPECT_EQ(IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", u"text_copy"), u"");
}

// 1500 characters come back as 999, and the 1200-character key line is passed over, so "next" is
// still found.
TEST_F(IniReadValueWTest, LinesLongerThanTheBuffersAreCut) {
    std::u16string longValue(1500, u'w');
    ce::CreateDirectory(u"\\Harddisk\\Terminal");
    WriteFile(u"\\Harddisk\\Terminal\\language.ini",
              Utf16Le(u"[language]\nlong=" + longValue + u"\n" + std::u16string(1200, u'k') + u"=x\nnext=y"));
    EXPECT_EQ(IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", u"long"),
              std::u16string(999, u'w'));
    EXPECT_EQ(IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", u"next"), u"y");
}

// The final lone byte 'c' cannot form a UTF-16 unit, so the value is "ab".
TEST_F(IniReadValueWTest, OddByteCountOfUtf16FileDropsTheLastByte) {
    WriteFile(u"\\Harddisk\\odd.ini", Utf16Le(u"[language]\r\nk=ab") + "c");
    EXPECT_EQ(IniReadValueW(u"\\Harddisk\\odd.ini", u"[language]", u"k"), u"ab");
}

class IniSectionReaderTest : public TerminalTest {};

// Inside the section, an empty line between commands is skipped and leading blanks are trimmed,
// yet an empty first line is returned as "". The section ends at the next header, and a header
// with no lines after it gives nothing.
TEST_F(IniSectionReaderTest, ReturnsTheLinesOfTheSection) {
    struct Row {
        const char* name;
        std::string content;
        std::vector<std::string> expected;
    };
    const std::string install =
        "[global]\nListEntry=CE\n[command]\nupdate_wince nk.bin KV_RIM_3_VM\n\n   copy a "
        "b\nexit\n[other]\nx\n";
    const Row rows[] = {
        {"LF", install, {"update_wince nk.bin KV_RIM_3_VM", "copy a b", "exit"}},
        {"CR LF", WithLineEnds(install, "\r\n"), {"update_wince nk.bin KV_RIM_3_VM", "copy a b", "exit"}},
        {"empty first line", "[command]\n\nexit\n", {"", "exit"}},
        {"no line end", "[command]\nquit", {"quit"}},
        {"header at the end", "[command]", {}},
        {"empty section", "[command]\n[other]\nx\n", {}},
    };
    for (const Row& row : rows) {
        WriteFile(u"\\Harddisk\\install.ini", row.content);
        EXPECT_EQ(SectionLines("\\Harddisk\\install.ini", "[command]"), row.expected) << row.name;
        // Once the end is reached, further next-calls keep returning null.
        EXPECT_EQ(IniSectionReader(nullptr, nullptr, kIniSectionNext), nullptr) << row.name;
    }
}

// A missing file and a missing section each return null and write their own log text. A null
// section also returns null, and a next-call after a failed start gives null.
TEST_F(IniSectionReaderTest, ReportsMissingFileAndSection) {
    EXPECT_EQ(IniSectionReader("\\Harddisk\\install.ini", "[command]", kIniSectionStart), nullptr);
    EXPECT_NE(DebugLog().find("Can't open the File \\Harddisk\\install.ini"), std::string::npos);
    WriteFile(u"\\Harddisk\\install.ini", "[global]\nListEntry=CE\n");
    EXPECT_EQ(IniSectionReader("\\Harddisk\\install.ini", "[command]", kIniSectionStart), nullptr);
    EXPECT_NE(DebugLog().find("Section [command] not found!"), std::string::npos);
    EXPECT_EQ(IniSectionReader("\\Harddisk\\install.ini", nullptr, kIniSectionStart), nullptr);
    EXPECT_EQ(IniSectionReader(nullptr, nullptr, kIniSectionNext), nullptr);
}

// The head is 15 bytes, so 655 fillers bring the content to 65515 bytes, and 20 'g' bytes plus an
// LF reach exactly 65536. That is refused. The first 65535 bytes, with CR LF line ends, are larger
// on disk but are accepted, because each CR LF counts as one byte.
TEST_F(IniSectionReaderTest, RefusesContentOf65536BytesCountingCrLfAsOne) {
    const std::string head = "[command]\nexit\n";
    std::string filler = "; " + std::string(97, 'f') + "\n";  // 100 bytes
    std::string content = head;
    while (content.size() + filler.size() <= 65536) content += filler;
    content += std::string(65536 - content.size() - 1, 'g') + "\n";
    ASSERT_EQ(content.size(), 65536u);

    WriteFile(u"\\Harddisk\\install.ini", content);
    EXPECT_EQ(IniSectionReader("\\Harddisk\\install.ini", "[command]", kIniSectionStart), nullptr);
    EXPECT_NE(DebugLog().find("File \\Harddisk\\install.ini is too large"), std::string::npos);

    std::string fits = content.substr(0, 65535);
    WriteFile(u"\\Harddisk\\install.ini", WithLineEnds(fits, "\r\n"));
    const char* first = IniSectionReader("\\Harddisk\\install.ini", "[command]", kIniSectionStart);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "exit");
}

// Section lines are not cut the way values are: a 65000-character line comes back whole.
TEST_F(IniSectionReaderTest, ReturnsALongLineWhole) {
    std::string longLine(65000, 'c');
    WriteFile(u"\\Harddisk\\install.ini", "[command]\nexit\n" + longLine + "\nquit\n");
    EXPECT_EQ(SectionLines("\\Harddisk\\install.ini", "[command]"),
              (std::vector<std::string>{"exit", longLine, "quit"}));
}

// Broken files on a stick: every reader ends with a default or bounded results, never past the data.
TEST_F(IniSectionReaderTest, BrokenFilesAreReadSafely) {
    // sizeof-1 keeps the embedded zero bytes and drops only the literal's terminator.
    static constexpr char kZeroBytes[] = "[global]\nk=a\0b\n[command]\nc\0d\n";
    // A fixed seed gives the same garbage on every run.
    std::mt19937 random(7);
    std::string garbage(100000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    // Puts real headers inside the garbage, so the readers go on to parse the bytes after them.
    std::string garbageWithSection =
        garbage.substr(0, 30000) + "\n[command]\n[global]\nk=" + garbage.substr(30000, 30000);
    struct Row {
        const char* name;
        std::string content;
    };
    const Row rows[] = {
        {"binary", garbage},
        {"binary with headers", garbageWithSection},
        {"only CR", std::string(70000, '\r')},
        {"no line end", "[global] [command] k=" + std::string(5000, 'x')},
        {"odd UTF-16", Utf16Le(u"[global]\r\nk=v\r\n[command]\r\nx") + "z"},
        {"zero bytes", std::string(kZeroBytes, sizeof kZeroBytes - 1)},
    };
    for (const Row& row : rows) {
        WriteFile(u"\\Harddisk\\broken.ini", row.content);
        std::optional<std::string> narrow = IniReadValueA("\\Harddisk\\broken.ini", "[global]", "k");
        // The bounds checked here are 199 characters for the narrow value, 999 for the wide value,
        // and fewer than 65536 for each section line.
        EXPECT_LE(narrow.value_or("").size(), 199u) << row.name;
        ce::WString wide = IniReadValueW(u"\\Harddisk\\broken.ini", u"[global]", u"k");
        EXPECT_LE(wide.size(), 999u) << row.name;
        std::vector<std::string> lines = SectionLines("\\Harddisk\\broken.ini", "[command]");
        EXPECT_LE(lines.size(), 65535u) << row.name;
        for (const std::string& line : lines) EXPECT_LT(line.size(), 65536u) << row.name;
    }
    // A zero byte ends the text of its line, so the value is "a" and the only section line is "c".
    WriteFile(u"\\Harddisk\\broken.ini", std::string(kZeroBytes, sizeof kZeroBytes - 1));
    EXPECT_EQ(IniReadValueA("\\Harddisk\\broken.ini", "[global]", "k"), "a");
    EXPECT_EQ(SectionLines("\\Harddisk\\broken.ini", "[command]"), std::vector<std::string>{"c"});
}
