// UTF-16 text of the terminal and its conversions.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ce {

using WString = std::u16string;
using WStringView = std::u16string_view;

std::string ToUtf8(WStringView text);           // invalid surrogates become U+FFFD
WString FromUtf8(std::string_view bytes);        // invalid sequences become U+FFFD
WString FromCp1252(std::string_view bytes);      // the terminal's Western 8-bit code page
std::string ToCp1252(WStringView text);          // characters outside the code page become '?'
WString WidenSigned(std::string_view bytes);     // each byte taken as a signed char: 0x80..0xFF -> 0xFF80..0xFFFF

size_t WLen(const char16_t* text);               // null counts as empty
char16_t WToUpper(char16_t c);                   // ASCII and Latin-1 letters
char16_t WToLower(char16_t c);
int WCompareNoCase(WStringView a, WStringView b);
bool WEqualNoCase(WStringView a, WStringView b);
// Copies at most capacity-1 characters and always terminates; returns the characters copied.
size_t WCopy(char16_t* dst, size_t capacity, WStringView src);

}  // namespace ce
