// The private profile functions over any settings file: values and key lists read into buffers of every
// small size (each guarded against writes past its end), then keys and sections set and deleted.
#include <vector>

#include "fuzz/fuzz_terminal.h"
#include "installer/private_profile.h"

namespace {

constexpr char16_t kFile[] = u"\\Harddisk\\settings.ini";

void GetInto(const char16_t* section, const char16_t* key, uint32_t size) {
    // Exactly `size` characters, so that a write past the end reaches the sanitizer's red zone.
    std::vector<char16_t> buffer(size ? size : 1);
    uint32_t placed = installer::GetPrivateProfileString(section, key, u"default", buffer.data(), size, kFile);
    if (size > 0 && placed >= size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal::Get().WriteStickFile("settings.ini", data, size);
    const uint32_t smallSize = size > 0 ? data[0] % 8 : 1;
    for (uint32_t bufferSize : {smallSize, 2u, 1000u}) {
        GetInto(u"Settings", u"Language", bufferSize);
        GetInto(u"settings", nullptr, bufferSize);
        GetInto(u"", u"", bufferSize);
    }
    installer::WritePrivateProfileString(u"Settings", u"Language", u"\"de\" ;quoted", kFile);
    installer::WritePrivateProfileString(u"New Section", u"Key", u"value", kFile);
    installer::WritePrivateProfileString(u"settings", u"language", nullptr, kFile);
    GetInto(u"New Section", u"Key", 1000);
    installer::WritePrivateProfileString(u"SETTINGS", nullptr, nullptr, kFile);
    GetInto(u"Settings", nullptr, 1000);
    return 0;
}
