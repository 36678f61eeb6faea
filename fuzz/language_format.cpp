// Language texts used as formats: any language file, its texts formatted with fewer, more and other
// arguments than their placeholders ask for.
#include "fuzz/fuzz_terminal.h"
#include "installer/language_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool languageFileSet = [] {
        installer::SetLanguageFile(u"\\Harddisk\\Terminal\\language.ini");
        std::filesystem::create_directories(fuzz::FuzzTerminal::Get().StickFolder() / "Terminal");
        return true;
    }();
    (void)languageFileSet;
    fuzz::FuzzTerminal::Get().WriteStickFile("Terminal/language.ini", data, size);
    const ce::WString file = u"\\Harddisk\\Install\\nk.bin";
    installer::FormatLanguageText(u"text_copy");
    installer::FormatLanguageText(u"text_copy", file, file, file);
    installer::FormatLanguageText(u"text_ce", 7, file, -1, 3.5, 'x');
    installer::FormatLanguageText(u"text_ce_2", "8-bit", u'w', 4294967295u, static_cast<const void*>(data));
    installer::FormatLanguageText(u"text_fuzz", static_cast<const char16_t*>(nullptr));
    return 0;
}
