// Reading the simulated terminal's profile values: numbers in decimal or 0x hex, and texts that hold bytes
// written as \xNN escapes where they are not printable.
#pragma once
#include <string>
#include <string_view>

#include "platform/text.h"

namespace kvsim {

// \xNN (two hex digits) becomes the byte NN; every other character is kept as it is.
std::string DecodeEscapes(std::string_view text);
// A profile text as the terminal shows it: \xNN escapes become the character U+00NN, the rest is UTF-8.
ce::WString DecodeWideText(std::string_view text);
// Decimal or 0x-prefixed hexadecimal; the fallback for an empty or malformed text.
long long ParseNumber(std::string_view text, long long fallback);

long long ProfileInteger(std::string_view key, long long fallback);
bool ProfileFlag(std::string_view key, bool fallback);

}  // namespace kvsim
