// UTF-8 <-> UTF-16 conversion of the base library.
#include "base/utf8_conversion.h"

#include <cstdint>

namespace {

// How many of `available` input units are converted into an output of `room` units: all of them, but one
// less than the room when the room is not larger, so a decoded text keeps space for its terminating zero.
int ConvertedUnits(int available, int room) { return room <= available ? room - 1 : available; }

// The UTF-8 length of one UTF-16 code unit.
int EncodedLength(char16_t c) {
    if (c <= 0x7F) return 1;
    if (c <= 0x7FF) return 2;
    return 3;
}

}  // namespace

void UTF8Decode2BytesUnicode(char16_t* out, int outCount, const char* in, int inLength) {
    if (out == nullptr || outCount <= 0) return;
    if (in == nullptr) inLength = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    const int limit = ConvertedUnits(inLength, outCount);
    int n = 0;
    for (int i = 0; i < limit;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out[n++] = lead;
            i += 1;
        } else if (lead >= 0xC0) {
            // A lead byte whose partner lies beyond the input is an unfinished sequence: dropped.
            if (i + 1 < inLength)
                out[n++] = static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
        } else {
            i += 1;  // a continuation byte met on its own
        }
    }
    // n never exceeds the examined bytes, which stay below outCount: the zero always fits.
    if (n < outCount) out[n] = 0;
}

void BytesUnicodeDecode2UTF8(char* out, int outLength, const char16_t* in, int inCount) {
    if (out == nullptr || in == nullptr || outLength <= 0) return;
    const int limit = ConvertedUnits(inCount, outLength);
    int written = 0;
    for (int i = 0; i < limit; ++i) {
        const char16_t c = in[i];
        const int length = EncodedLength(c);
        if (written + length > outLength) break;
        switch (length) {
            case 1:
                out[written++] = static_cast<char>(c);
                break;
            case 2:
                out[written++] = static_cast<char>(0xC0 | ((c >> 6) & 0x1F));
                out[written++] = static_cast<char>(0x80 | (c & 0x3F));
                break;
            default:
                out[written++] = static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
                out[written++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out[written++] = static_cast<char>(0x80 | (c & 0x3F));
                break;
        }
    }
}
