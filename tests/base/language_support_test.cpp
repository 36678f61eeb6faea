/*
 * Tests of CLanguageSupport on a fresh simulated terminal: each case writes language files named
 * prefix_xx.ltf into a folder, builds the object and checks the language list, the selection and
 * the text lookups. The cases expect a lookup to try the selected language file first and then the
 * built-in text, and a failed selection to fall back to the default language. LookUp wraps
 * GetLanguageText with a buffer followed by guard characters, so that each case also sees whether
 * anything was written past the size it gave.
 */
#include "base/language_support.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "terminal_fixture.h"

namespace {

// Each code holds two lower-case letters, high byte first, as the file names show: 0x6465 belongs
// to App_de.ltf.
constexpr uint16_t kDe = 0x6465;
constexpr uint16_t kEn = 0x656E;
constexpr uint16_t kFr = 0x6672;
const std::u16string kFolder = u"\\Lang";

// The built-in texts of the program under test.
constexpr char16_t kBuiltIn[] = u"<OK>Default ok</>\r\n<OKX>Only built in</>\r\n<TEN>0123456789</>";

// Keeps only the low byte of each character, which is enough for the ASCII keys printed in failure
// messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Looks a key up through a buffer of `size` characters that is followed by guard characters.
struct Lookup {
    // The value GetLanguageText returned, the text up to the first zero in the buffer, and whether
    // the four guard characters after the first `size` ones still hold '#'.
    int result;
    std::u16string text;
    bool guardIntact;
};
Lookup LookUp(const CLanguageSupport& language, const char16_t* key, int size = 200) {
    // Negative sizes count as zero, so the buffer always has at least the four guard characters:
    // size -5 gives a buffer of four '#', and all four are checked.
    std::vector<char16_t> buffer(static_cast<size_t>(std::max(size, 0)) + 4, u'#');
    Lookup lookup;
    lookup.result = language.GetLanguageText(key, buffer.data(), size);
    const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
    // With no zero anywhere in the buffer the text counts as empty, so the guard characters are
    // never read as text.
    lookup.text = std::u16string(buffer.begin(), end == buffer.end() ? buffer.begin() : end);
    lookup.guardIntact =
        std::all_of(buffer.begin() + std::max(size, 0), buffer.end(), [](char16_t c) { return c == u'#'; });
    return lookup;
}

class LanguageSupportTest : public TerminalTest {
  protected:
    std::u16string FileOf(const char16_t* name) { return kFolder + u"\\" + name; }
    // Stores the text as UTF-16 little-endian after a byte order mark, the form of the file the
    // constructor writes from the built-in text.
    void WriteLanguage(const char16_t* name, const std::u16string& text) {
        WriteBytes(FileOf(name), Utf16Le(text));
    }
    void MakeFolder() { ASSERT_TRUE(ce::CreateDirectory(kFolder)); }
};

// The constructor itself creates the folder and stores the built-in text unchanged as the default
// language's file, which is then the only code in the list.
TEST_F(LanguageSupportTest, WritesTheBuiltInTextAsTheDefaultLanguageFile) {
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    EXPECT_TRUE(ce::DirectoryExists(kFolder));
    EXPECT_EQ(ReadBytes(FileOf(u"App_de.ltf")), Utf16Le(kBuiltIn));
    uint16_t codes[1] = {};
    uint8_t capacity = 1;
    EXPECT_EQ(language.GetLanguageList(codes, capacity), 1);
    EXPECT_EQ(codes[0], kDe);
}

TEST_F(LanguageSupportTest, LeavesAnExistingDefaultLanguageFileUntouched) {
    MakeFolder();
    const std::string existing = Utf16Le(u"<OK>Jawohl</>");
    WriteBytes(FileOf(u"App_de.ltf"), existing);
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    EXPECT_EQ(ReadBytes(FileOf(u"App_de.ltf")), existing);
    EXPECT_EQ(LookUp(language, u"OK").text, u"Default ok") << "no file is read before a language is selected";
    ASSERT_EQ(language.SetLanguage(kDe), 0);
    EXPECT_EQ(LookUp(language, u"OK").text, u"Jawohl");
}

// With a null built-in text no default file exists, so the list is empty and a lookup finds
// nothing.
TEST_F(LanguageSupportTest, WithoutBuiltInTextNoFileIsWrittenAndNoKeyIsFound) {
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, nullptr);
    EXPECT_FALSE(ce::FileExists(FileOf(u"App_de.ltf")));
    const Lookup lookup = LookUp(language, u"OK");
    EXPECT_EQ(lookup.result, -1);
    EXPECT_EQ(lookup.text, u"");
    uint8_t capacity = 0;
    EXPECT_EQ(language.GetLanguageList(nullptr, capacity), 0);
}

// Only files that start with the prefix and end in .ltf count, and the code taken from the name is
// lower-cased: App_EN.ltf lists as en, while Other_it.ltf and App_es.txt are not listed, leaving
// three codes.
TEST_F(LanguageSupportTest, ListsTheLanguagesOfThePrefixLowerCased) {
    MakeFolder();
    for (const char16_t* name : {u"App_de.ltf", u"App_EN.ltf", u"App_fr.ltf", u"Other_it.ltf", u"App_es.txt"})
        WriteLanguage(name, u"<OK>x</>");
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    uint16_t codes[8] = {};
    uint8_t capacity = 8;
    ASSERT_EQ(language.GetLanguageList(codes, capacity), 3);
    ASSERT_EQ(capacity, 3);
    EXPECT_EQ(std::set<uint16_t>(codes, codes + 3), (std::set<uint16_t>{kDe, kEn, kFr}));
    EXPECT_EQ(language.SetLanguage(0x454E), -1) << "upper-case EN is no code of the list";
    EXPECT_EQ(language.SetLanguage(kEn), 0);
}

TEST_F(LanguageSupportTest, GetLanguageListCopiesOnlyWhenAllCodesFit) {
    MakeFolder();
    for (const char16_t* name : {u"App_de.ltf", u"App_en.ltf", u"App_fr.ltf"}) WriteLanguage(name, u"");
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    struct Row {
        uint8_t capacity;
        uint8_t copied;
    };
    // Capacity goes in and comes out: the call always returns the count, but copies and reports
    // codes only when all three fit, so capacity 2 copies nothing and becomes 0, and capacity 10
    // copies three and becomes 3.
    for (const Row& row : {Row{0, 0}, Row{2, 0}, Row{3, 3}, Row{10, 3}}) {
        std::vector<uint16_t> codes(10, 0xAAAA);
        uint8_t capacity = row.capacity;
        EXPECT_EQ(language.GetLanguageList(codes.data(), capacity), 3) << "capacity " << int(row.capacity);
        EXPECT_EQ(capacity, row.copied) << "capacity " << int(row.capacity);
        const auto copied = static_cast<size_t>(
            std::count_if(codes.begin(), codes.end(), [](uint16_t c) { return c != 0xAAAA; }));
        EXPECT_EQ(copied, row.copied) << "capacity " << int(row.capacity);
    }
    // With a null array the capacity is left as it was.
    uint8_t untouched = 1;
    EXPECT_EQ(language.GetLanguageList(nullptr, untouched), 3);
    EXPECT_EQ(untouched, 1);
}

TEST_F(LanguageSupportTest, KeepsAtMost64Languages) {
    MakeFolder();
    // Writes 3 × 26 = 78 files, aa to cz; the list is expected to stop at 64 distinct codes.
    for (char16_t first = u'a'; first <= u'c'; ++first)
        for (char16_t second = u'a'; second <= u'z'; ++second)
            WriteLanguage((u"App_" + std::u16string{first, second} + u".ltf").c_str(), u"");
    // The default is aa, whose file already exists among those written above.
    CLanguageSupport language(kFolder.c_str(), u"App", 0x6161, kBuiltIn);
    uint16_t codes[64] = {};
    uint8_t capacity = 64;
    EXPECT_EQ(language.GetLanguageList(codes, capacity), 64);
    EXPECT_EQ(capacity, 64);
    EXPECT_EQ(std::set<uint16_t>(codes, codes + 64).size(), 64u);
}

TEST_F(LanguageSupportTest, FindsTextsInTheLanguageFileThenInTheBuiltInText) {
    MakeFolder();
    // Text before the first entry is ignored, an entry may span lines, a '<' inside a text is
    // kept, and the last entry may end at the end of the file.
    WriteLanguage(
        u"App_en.ltf",
        u"header text\r\n<OK>Ok</><CANCEL>Abort</>\r\n<LINES>one\r\ntwo</>\r\n<DUP>first</><DUP>second</>\r\n"
        u"<OPEN>runs <on</>\r\n<LAST>to the end");
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    ASSERT_EQ(language.SetLanguage(kEn), 0);
    struct Row {
        const char16_t* key;
        int result;
        std::u16string text;
    };
    // The result is the text's length without the terminator, e.g. 8 for one\r\ntwo; of two DUP
    // entries the first wins, OKX comes from the built-in text, and keys match case-sensitively,
    // so ok finds nothing.
    const Row rows[] = {
        {u"OK", 2, u"Ok"},
        {u"CANCEL", 5, u"Abort"},
        {u"OKX", 13, u"Only built in"},
        {u"LINES", 8, u"one\r\ntwo"},
        {u"DUP", 5, u"first"},
        {u"OPEN", 8, u"runs <on"},
        {u"LAST", 10, u"to the end"},
        {u"ok", -1, u""},
        {u"MISSING", -1, u""},
    };
    for (const Row& row : rows) {
        const Lookup lookup = LookUp(language, row.key);
        EXPECT_EQ(lookup.result, row.result) << Narrow(row.key);
        EXPECT_EQ(lookup.text, row.text) << Narrow(row.key);
    }
}

TEST_F(LanguageSupportTest, AnEntryWithoutEndMarkRunsIntoTheNextEntry) {
    MakeFolder();
    WriteLanguage(u"App_en.ltf", u"<A>x<B>y</>");
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    ASSERT_EQ(language.SetLanguage(kEn), 0);
    // A text ends at the next end mark, not at the next key: A's text is x<B>y, and B is still
    // found inside it.
    EXPECT_EQ(LookUp(language, u"A").text, u"x<B>y");
    EXPECT_EQ(LookUp(language, u"B").text, u"y");
}

TEST_F(LanguageSupportTest, CutsTheTextToTheBufferAndNeverWritesPastIt) {
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    struct Row {
        int size;
        int result;
        std::u16string text;
    };
    // One of the size characters goes to the terminator, so the result is the smaller of the
    // length and size - 1: size 10 gives nine characters, size 1 only the terminator, and zero or
    // negative sizes give 0.
    for (const Row& row : {Row{11, 10, u"0123456789"}, Row{10, 9, u"012345678"}, Row{2, 1, u"0"},
                           Row{1, 0, u""}, Row{0, 0, u""}, Row{-5, 0, u""}}) {
        const Lookup lookup = LookUp(language, u"TEN", row.size);
        EXPECT_EQ(lookup.result, row.result) << "size " << row.size;
        EXPECT_EQ(lookup.text, row.text) << "size " << row.size;
        EXPECT_TRUE(lookup.guardIntact) << "size " << row.size;
    }
    EXPECT_EQ(language.GetLanguageText(u"TEN", nullptr, 1000), 10) << "a null buffer measures";
    // A null buffer follows the same cap: size 5 measures 4, while size 1000 reports the full 10.
    EXPECT_EQ(language.GetLanguageText(u"TEN", nullptr, 5), 4);
}

TEST_F(LanguageSupportTest, ReportsTheFullLengthOfLongTexts) {
    const std::u16string longText(300, u'x');
    const std::u16string builtIn = u"<LONG>" + longText + u"</>";
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, builtIn.c_str());
    // 300 characters exceed LookUp's default of 200, so a 400-character buffer is passed directly.
    std::vector<char16_t> buffer(400);
    EXPECT_EQ(language.GetLanguageText(u"LONG", buffer.data(), 400), 300);
    EXPECT_EQ(std::u16string(buffer.data()), longText);
}

TEST_F(LanguageSupportTest, KeysLongerThan100CharactersAreRefused) {
    const std::u16string key100(100, u'k');
    const std::u16string key101(101, u'k');
    const std::u16string builtIn = u"<" + key100 + u">hundred</><" + key101 + u">longer</>";
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, builtIn.c_str());
    // Keys of up to 100 characters match; a 101-character key returns -1 even though the built-in
    // text holds it, and so does a null key.
    EXPECT_EQ(LookUp(language, key100.c_str()).text, u"hundred");
    const Lookup refused = LookUp(language, key101.c_str());
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.text, u"");
    const Lookup nullKey = LookUp(language, nullptr);
    EXPECT_EQ(nullKey.result, -1);
    EXPECT_EQ(nullKey.text, u"");
}

// Files that are no proper language files load, and every key they do not hold comes from the built-in text.
TEST_F(LanguageSupportTest, BadLanguageFilesFallBackToTheBuiltInText) {
    struct Row {
        const char* name;
        std::string bytes;
        std::u16string okText;
    };
    // Each case expects SetLanguage to succeed: 8-bit text, big-endian input, a single byte or a
    // file with no entries leave OK to the built-in text, while a trailing odd byte is dropped and
    // the rest still gives Ok.
    const Row rows[] = {
        {"8-bit text", "<OK>Ok</>", u"Default ok"},
        {"big-endian UTF-16", std::string("\xFE\xFF\0<\0O\0K\0>\0O\0k\0<\0/\0>", 20), u"Default ok"},
        {"odd byte count", Utf16Le(u"<OK>Ok") + "\x41", u"Ok"},
        {"single byte", "\x41", u"Default ok"},
        {"no entries", Utf16Le(u"just some words\r\n"), u"Default ok"},
        {"empty", "", u"Default ok"},
    };
    for (const Row& row : rows) {
        MakeFolder();
        WriteBytes(FileOf(u"App_en.ltf"), row.bytes);
        CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
        EXPECT_EQ(language.SetLanguage(kEn), 0) << row.name;
        const Lookup ok = LookUp(language, u"OK");
        EXPECT_EQ(ok.text, row.okText) << row.name;
        EXPECT_EQ(ok.result, static_cast<int>(row.okText.size())) << row.name;
        EXPECT_EQ(LookUp(language, u"OKX").text, u"Only built in") << row.name;
        // Removes the folder so that the next row starts with no files in it.
        std::filesystem::remove_all(ce::HostPath(kFolder));
    }
}

TEST_F(LanguageSupportTest, AFailedSelectionAnswersFromTheDefaultLanguage) {
    MakeFolder();
    WriteLanguage(u"App_en.ltf", u"<OK>Ok</>");
    WriteLanguage(u"App_fr.ltf", u"<OK>D'accord</>");
    CLanguageSupport language(kFolder.c_str(), u"App", kDe, kBuiltIn);
    ASSERT_EQ(language.SetLanguage(kEn), 0);
    EXPECT_EQ(LookUp(language, u"OK").text, u"Ok");
    // A code that is not in the list fails and also drops the earlier selection, so OK answers
    // from the built-in text again.
    EXPECT_EQ(language.SetLanguage(0x6974), -1) << "it is not available";
    EXPECT_EQ(LookUp(language, u"OK").text, u"Default ok");

    // fr stays listed after its file is deleted, so this failure comes from loading; even with the
    // default file gone, the built-in text still answers.
    ASSERT_TRUE(ce::DeleteFile(FileOf(u"App_fr.ltf")));
    EXPECT_EQ(language.SetLanguage(kFr), -1) << "listed, but its file has gone";
    EXPECT_EQ(LookUp(language, u"OK").text, u"Default ok");
    ASSERT_TRUE(ce::DeleteFile(FileOf(u"App_de.ltf")));
    EXPECT_EQ(language.SetLanguage(kDe), -1);
    EXPECT_EQ(LookUp(language, u"OK").text, u"Default ok");
}

TEST_F(LanguageSupportTest, NullFolderAndPrefixUseTheRoot) {
    // A null folder and prefix give the root and an empty prefix, so the default file becomes
    // \_de.ltf.
    CLanguageSupport language(nullptr, nullptr, kDe, kBuiltIn);
    EXPECT_TRUE(ce::FileExists(u"\\_de.ltf"));
    EXPECT_EQ(language.SetLanguage(kDe), 0);
    EXPECT_EQ(LookUp(language, u"OK").text, u"Default ok");
}

static_assert(!std::is_copy_constructible_v<CLanguageSupport> && !std::is_copy_assignable_v<CLanguageSupport>,
              "two objects would own the same texts");

}  // namespace
