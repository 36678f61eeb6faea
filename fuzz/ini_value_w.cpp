// The wide INI value reader over any file on the stick, looked up with the keys that packages and language
// files use and with a key taken from the file's own first bytes.
#include <algorithm>

#include "fuzz/fuzz_terminal.h"
#include "installer/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ce::WString path = fuzz::FuzzTerminal::Get().WriteStickFile("value.ini", data, size);
    installer::IniReadValueW(path, u"[global]", u"ListEntry");
    installer::IniReadValueW(path, u"[language]", u"text_copy");
    installer::IniReadValueW(path, u"[command]", u"");
    const size_t keyLength = size > 1 ? std::min<size_t>(data[0] % 16, size - 1) : 0;
    installer::IniReadValueW(path, u"[global]", ce::FromCp1252({reinterpret_cast<const char*>(data) + 1, keyLength}));
    return 0;
}
