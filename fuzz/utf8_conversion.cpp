// Both UTF-8 conversions of the base library with every output size: the input as 8-bit bytes to decode and
// as UTF-16 to encode, into buffers exactly as long as said (a write past the end reaches the red zone).
#include <cstring>
#include <memory>

#include "base/utf8_conversion.h"
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int outSize = data[0] | (data[1] & 0x03) << 8;
    const size_t restSize = size - 2;
    // The input in a buffer of its own size, so that a read past it is caught.
    std::unique_ptr<char[]> bytes(new char[restSize ? restSize : 1]);
    std::memcpy(bytes.get(), data + 2, restSize);
    std::unique_ptr<char16_t[]> wide(new char16_t[outSize ? outSize : 1]);
    UTF8Decode2BytesUnicode(wide.get(), outSize, bytes.get(), static_cast<int>(restSize));

    const size_t characters = restSize / 2;
    std::unique_ptr<char16_t[]> text(new char16_t[characters ? characters : 1]);
    std::memcpy(text.get(), data + 2, characters * 2);
    std::unique_ptr<char[]> encoded(new char[outSize ? outSize : 1]);
    BytesUnicodeDecode2UTF8(encoded.get(), outSize, text.get(), static_cast<int>(characters));
    return 0;
}
