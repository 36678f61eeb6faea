// The 8-bit INI value reader over any file on the stick.
#include <algorithm>

#include "fuzz/fuzz_terminal.h"
#include "installer/ini_reader.h"

// The key is up to 15 bytes following the first byte and never runs past the input. With data[0] =
// 42 and size 5, 42 % 16 = 10 is capped at size - 1 = 4, so the key is bytes 1 to 4.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal::Get().WriteStickFile("value.inf", data, size);
    const std::string path = "\\Harddisk\\value.inf";
    installer::IniReadValueA(path, "[TERMINAL_IDENTIFIKATION]", "Keyboard");
    installer::IniReadValueA(path, "[KEY_CODES]", "Return");
    installer::IniReadValueA(path, "[global]", "");
    const size_t keyLength = size > 1 ? std::min<size_t>(data[0] % 16, size - 1) : 0;
    installer::IniReadValueA(path, "[KEY_CODES]", {reinterpret_cast<const char*>(data) + 1, keyLength});
    return 0;
}
