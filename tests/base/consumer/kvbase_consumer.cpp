// A small program of the terminal using the base library through its public headers: it takes its texts from
// a language file, guards them with both locks and prints one text as UTF-8.
#include <cstdio>
#include <cstring>

#include "language_support.h"
#include "locks.h"
#include "utf8_conversion.h"

namespace {

constexpr char16_t kBuiltInTexts[] = u"<HELLO>Hallo</>\r\n<BYE>Tsch\u00FCss \u20AC</>\r\n";
constexpr uint16_t kGerman = 0x6465;

int Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

}  // namespace

int main() {
    CLanguageSupport language(u"\\Consumer", u"Texts", kGerman, kBuiltInTexts);
    uint16_t codes[4] = {};
    uint8_t capacity = 4;
    if (language.GetLanguageList(codes, capacity) != 1 || capacity != 1 || codes[0] != kGerman)
        return Fail("language list");
    if (language.SetLanguage(kGerman) != 0) return Fail("language file not loaded");

    CLock lock;
    CLockEx lockEx;
    lock.Lock();
    lockEx.Lock();
    char16_t text[32];
    const int length = language.GetLanguageText(u"BYE", text, 32);
    lockEx.Unlock();
    lock.Unlock();
    if (length != 9) return Fail("text length");

    char utf8[64] = {};
    BytesUnicodeDecode2UTF8(utf8, sizeof utf8, text, length);
    char16_t decoded[32];
    UTF8Decode2BytesUnicode(decoded, 32, utf8, static_cast<int>(std::strlen(utf8)));
    // The euro sign needs three bytes, which the two-byte decoder does not restore.
    if (std::memcmp(decoded, u"Tsch\u00FCss ", 8 * sizeof(char16_t)) != 0) return Fail("round trip");
    std::printf("%s\n", utf8);
    return 0;
}
