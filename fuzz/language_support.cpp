// The base library's language texts: any language file, its texts copied into buffers of every small size
// (each guarded against writes past its end) and measured.
#include <algorithm>
#include <vector>

#include "base/language_support.h"
#include "fuzz/fuzz_terminal.h"

namespace {

constexpr uint16_t kGerman = 0x6465;   // "de"
constexpr uint16_t kEnglish = 0x656E;  // "en"

void TextInto(const CLanguageSupport& language, const char16_t* key, int size) {
    std::vector<char16_t> buffer(size > 0 ? size : 1);
    const int length = language.GetLanguageText(key, buffer.data(), size);
    language.GetLanguageText(key, nullptr, size);
    if (size > 0 && length >= 0 && std::char_traits<char16_t>::length(buffer.data()) >= static_cast<size_t>(size))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal& terminal = fuzz::FuzzTerminal::Get();
    terminal.WriteStickFile("lang_de.ltf", data, size);
    CLanguageSupport language(u"\\Harddisk", u"lang", kEnglish, u"<title>Update</><empty></>");
    language.SetLanguage(kGerman);
    const ce::WString ownKey = fuzz::WideFromBytes(data, std::min<size_t>(size, 8));
    const int smallSize = size > 0 ? data[0] % 6 : 0;
    for (int bufferSize : {smallSize, 1, 200}) {
        TextInto(language, u"title", bufferSize);
        TextInto(language, u"empty", bufferSize);
        TextInto(language, u"", bufferSize);
        TextInto(language, ownKey.c_str(), bufferSize);
    }
    TextInto(language, nullptr, 10);
    return 0;
}
