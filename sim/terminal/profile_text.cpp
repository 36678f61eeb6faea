/*
 * Turns profile text into bytes, wide text and numbers. Both decoders rely on EscapedByte, which
 * accepts only a complete four-character \xNN, so a short or malformed escape is copied literally.
 * ProfileInteger and ProfileFlag parse through ParseNumber, so an unreadable value gives the
 * caller's fallback.
 */
#include "sim/terminal/profile_text.h"

#include <cerrno>
#include <cstdlib>

#include "platform/terminal.h"

namespace kvsim {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of an escape starting at position i, or -1 when no complete escape starts there.
int EscapedByte(std::string_view text, size_t i) {
    // E.g. a "\x4" at the end of the text is too short and yields -1.
    if (i + 4 > text.size()) return -1;
    if (text[i] != '\\' || text[i + 1] != 'x') return -1;
    int high = HexDigit(text[i + 2]);
    int low = HexDigit(text[i + 3]);
    // "\x4A" gives 4 * 16 + 10 = 74.
    return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

}  // namespace

std::string DecodeEscapes(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        int byte = EscapedByte(text, i);
        if (byte >= 0) {
            bytes.push_back(static_cast<char>(byte));
            i += 4;
        } else {
            bytes.push_back(text[i++]);
        }
    }
    return bytes;
}

ce::WString DecodeWideText(std::string_view text) {
    ce::WString wide;
    size_t plainStart = 0;
    for (size_t i = 0; i < text.size();) {
        int byte = EscapedByte(text, i);
        if (byte < 0) {
            ++i;
            continue;
        }
        // Plain runs are converted as whole runs, so a multibyte UTF-8 sequence is never split.
        // The escaped byte itself becomes a code unit directly.
        wide += ce::FromUtf8(text.substr(plainStart, i - plainStart));
        wide.push_back(static_cast<char16_t>(byte));
        i += 4;
        plainStart = i;
    }
    wide += ce::FromUtf8(text.substr(plainStart));
    return wide;
}

long long ParseNumber(std::string_view text, long long fallback) {
    // A bare "0x" is not taken as hex; strtoll then stops at the 'x' in base 10, and the fallback
    // is returned.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits(hex ? text.substr(2) : text);
    if (digits.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
    // Overflow, no digits or trailing characters all give the fallback.
    if (errno != 0 || end == digits.c_str() || *end != '\0') return fallback;
    return value;
}

long long ProfileInteger(std::string_view key, long long fallback) {
    return ParseNumber(ce::ProfileValue(key), fallback);
}

// A missing or malformed value yields the fallback as 1 or 0; any nonzero number, e.g. "0x10", is
// true.
bool ProfileFlag(std::string_view key, bool fallback) { return ProfileInteger(key, fallback ? 1 : 0) != 0; }

}  // namespace kvsim
