// UTF-16 text of the terminal: conversions to and from UTF-8 and the Western 8-bit code page, case rules.
#include "platform/text.h"

#include <array>
#include <cstdint>

namespace ce {
namespace {

// Stands in for each unpaired surrogate in ToUtf8 and each malformed UTF-8 sequence in FromUtf8,
// so neither conversion ever fails.
constexpr char16_t kReplacement = 0xFFFD;

// Code points of the bytes 0x80..0x9F in the Western code page; the five unused bytes map to themselves.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Takes the shortest form for the range of cp: U+20AC gives E2 82 AC (0xE0|0x2, 0x80|0x02,
// 0x80|0x2C).
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
// 0xD800+0x3D and 0xDC00+0x200, that is D83D DE00.
void AppendUtf16(WString& out, uint32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length of a UTF-8 sequence from its lead byte, 0 for a byte that cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start over-long forms, and 0xF5 and above would lead past U+10FFFF,
    // so they count as invalid.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string ToUtf8(WStringView text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is
            // consumed as well.
            uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // A high surrogate without a following low one, or a low one on its own, yields one
            // U+FFFD per unit.
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

WString FromUtf8(std::string_view bytes) {
    WString out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        int length = SequenceLength(lead);
        if (length == 1) {
            out += lead;
            ++i;
            continue;
        }
        uint32_t cp = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        int taken = 1;
        // Stops at the expected length, at the end of input or at the first byte that is not a
        // continuation; for length 0 nothing is read.
        for (; length > 0 && taken < length && i + taken < bytes.size(); ++taken) {
            auto next = static_cast<unsigned char>(bytes[i + taken]);
            if ((next & 0xC0) != 0x80) break;
            // The second byte decides about over-long forms, surrogates and code points past U+10FFFF.
            if (taken == 1 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                               (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F))) {
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // A failed sequence skips only the bytes already accepted, so the byte that broke it is
        // decoded again as a new start: E2 41 gives U+FFFD then 'A'. A byte that cannot lead skips
        // just itself.
        if (length == 0 || taken < length) {
            out += kReplacement;
            i += length == 0 ? 1 : taken;
            continue;
        }
        AppendUtf16(out, cp);
        i += length;
    }
    return out;
}

WString FromCp1252(std::string_view bytes) {
    WString out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // Bytes 0x00..0x7F and 0xA0..0xFF equal their Latin-1 code points; only 0x80..0x9F need
        // the table.
        out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return out;
}

std::string ToCp1252(WStringView text) {
    // Every position starts as '?' and keeps it unless matched; the output has one byte per unit,
    // so a surrogate pair gives two '?'.
    std::string out(text.size(), '?');
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out[i] = static_cast<char>(c);
            continue;
        }
        // Linear reverse lookup over the 32 entries; since the unused bytes map to themselves,
        // U+0081 goes back to 0x81, while U+0080 is not in the table and stays '?'.
        for (size_t k = 0; k < kCp1252High.size(); ++k) {
            if (kCp1252High[k] == c) {
                out[i] = static_cast<char>(0x80 + k);
                break;
            }
        }
    }
    return out;
}

WString WidenSigned(std::string_view bytes) {
    WString out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Casting through signed char sign-extends: byte 0x80 is -128, which as a 16-bit unit is
        // 0xFF80; bytes below 0x80 are unchanged.
        out[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(bytes[i])));
    }
    return out;
}

size_t WLen(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

char16_t WToUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return c - 0x20;
    // Latin-1 small letters 0xE0..0xFE move down by 0x20, except 0xF7, the division sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    return c;
}

char16_t WToLower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    return c;
}

// Compares lower-cased units by numeric value, then by length: "ab" against "ABC" gives -1, since
// the shorter equal prefix sorts first.
int WCompareNoCase(WStringView a, WStringView b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = WToLower(a[i]);
        char16_t y = WToLower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool WEqualNoCase(WStringView a, WStringView b) { return a.size() == b.size() && WCompareNoCase(a, b) == 0; }

size_t WCopy(char16_t* dst, size_t capacity, WStringView src) {
    if (!dst || capacity == 0) return 0;
    // Reserves one slot for the terminator: "abc" into capacity 3 copies "ab" and returns 2;
    // capacity 1 writes only the terminator.
    size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    dst[n] = 0;
    return n;
}

}  // namespace ce
