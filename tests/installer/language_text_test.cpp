/*
 * Checks the installer's language texts: a key is looked up in the [language] section of
 * language.ini in the stick's Terminal folder, and its text is filled in printf style with the
 * caller's arguments. Before each test the fixture creates that folder and points the text lookup
 * at it. Afterwards it clears the file name so no later test reads this one's file.
 */
#include "installer/language_text.h"

#include "tests/installer/terminal_fixture.h"

using installer::FormatLanguageText;
using installer::LanguageFilePath;
using installer::LanguageText;
using installer::SetLanguageFile;

class LanguageTextTest : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ce::CreateDirectory(u"\\Harddisk\\Terminal");
        SetLanguageFile(LanguageFilePath(u"Harddisk"));
    }
    void TearDown() override {
        SetLanguageFile(u"");
        TerminalTest::TearDown();
    }
};

TEST_F(LanguageTextTest, FileLiesInTheStickTerminalFolder) {
    EXPECT_EQ(LanguageFilePath(u"Harddisk2"), u"\\Harddisk2\\Terminal\\language.ini");
}

TEST_F(LanguageTextTest, TextsAreFormattedWithTheArgumentsOfTheCaller) {
    // A backslash-n written in the file becomes a line break. An empty value or a missing key
    // gives empty text, whatever arguments are passed.
    WriteFile(u"\\Harddisk\\Terminal\\language.ini",
              "[language]\r\n"
              "text_copy=Kopiere %s nach %s\\nCopy %s to %s\r\n"
              "text_ce_2=Betriebssystem geschrieben\r\n"
              "text_reg_saved=\r\n");
    struct Row {
        const char16_t* key;
        ce::WString expected;
    };
    const Row rows[] = {
        {u"text_copy", u"Kopiere a.bin nach \\NandFlash\nCopy a.bin to \\NandFlash"},
        {u"text_ce_2", u"Betriebssystem geschrieben"},
        {u"text_reg_saved", u""},
        {u"text_missing", u""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatLanguageText(row.key, u"a.bin", u"\\NandFlash", u"a.bin", u"\\NandFlash"),
                  row.expected)
            << ce::ToUtf8(row.key);
    }
}

// A language file edited by hand may ask for more arguments than the installer passes, or use %n.
TEST_F(LanguageTextTest, TextWithTooManyPlaceholdersReadsNoMissingArgument) {
    // The rows show that a missing string argument prints nothing and a missing number prints 0.
    // Each %n uses up one argument and prints nothing, so 1 and 2 go to the two %n and run.bat
    // reaches %s.
    WriteFile(u"\\Harddisk\\Terminal\\language.ini",
              "[language]\ntext_delete=Datei %s gel\xF6scht %s%d%n|\ntext_batch=%n%n%s\n");
    EXPECT_EQ(FormatLanguageText(u"text_delete", u"a.txt"), u"Datei a.txt gel\u00F6scht 0|");
    EXPECT_EQ(FormatLanguageText(u"text_batch"), u"");
    EXPECT_EQ(FormatLanguageText(u"text_batch", 1, 2, u"run.bat"), u"run.bat");
}

// No text is cached: a missing file, then a written one, then one without the key are each seen at
// once.
TEST_F(LanguageTextTest, EachLookupReadsTheFileAgain) {
    EXPECT_EQ(LanguageText(u"text_info"), u"");
    WriteFile(u"\\Harddisk\\Terminal\\language.ini", "[language]\ntext_info=Info\n");
    EXPECT_EQ(LanguageText(u"text_info"), u"Info");
    WriteFile(u"\\Harddisk\\Terminal\\language.ini", "[language]\ntext_other=x\n");
    EXPECT_EQ(LanguageText(u"text_info"), u"");
}
