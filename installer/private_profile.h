// The installer's private profile functions for the settings files that backup and restore change: section
// and key names without case, quoted values, UTF-16 files (with byte order mark) and 8-bit files, every
// change written through a temporary copy beside the file. A file name without a backslash lies in \windows.
#pragma once
#include <cstdint>

namespace installer {

// Copies the value of `key` in `section` of `file` into `buffer` (at most size-1 characters and a zero).
// With key null: the section's key names, each followed by a zero, and one more zero at the end. A missing
// file, section or key, or an empty value, gives `defaultValue` (an empty text when null). Returns the
// characters placed in the buffer without the last zero.
uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                 char16_t* buffer, uint32_t size, const char16_t* file);

// Sets `key` of `section` to `value`, adding the key or the section when missing; value null deletes the
// key, key null the whole section. The file keeps its encoding. Returns 1 on success or when there is
// nothing to do, 0 on failure (the file is then unchanged).
int WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                              const char16_t* file);

}  // namespace installer
