// The platform formatter with formats it cannot trust: the input is the format (wide and 8-bit), the first
// byte picks how many of a fixed row of arguments of every kind are passed.
#include <string_view>

#include "fuzz/fuzz_terminal.h"
#include "platform/format.h"

namespace {

ce::WString FormatWide(ce::WStringView format, unsigned count) {
    const char16_t* wide = u"wide text";
    const char* narrow = "narrow text";
    switch (count % 8) {
        case 0: return ce::Format(format);
        case 1: return ce::Format(format, 42);
        case 2: return ce::Format(format, wide, -7);
        case 3: return ce::Format(format, narrow, 3.25, u'Z');
        case 4: return ce::Format(format, 0xFFFFFFFFu, static_cast<const void*>(wide), 'c', -1LL);
        case 5: return ce::Format(format, static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr));
        case 6: return ce::Format(format, 1e308, -1e-308, 0.0, 123456789012345LL, wide);
        default: return ce::Format(format, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned count = data[0];
    const ce::WString format = fuzz::WideFromBytes(data + 1, size - 1);
    FormatWide(format, count);
    const std::string_view narrowFormat(reinterpret_cast<const char*>(data + 1), size - 1);
    ce::Format8(narrowFormat, 42, "text", 2.5);
    ce::Format8(narrowFormat);
    char16_t fixed[16];
    ce::FormatTo(fixed, sizeof fixed / sizeof fixed[0], format, u"wide text", count);
    return 0;
}
