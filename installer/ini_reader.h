// The installer's own readers for INI-style files on the stick: single values (wide and 8-bit) and the lines
// of one section. They do not use the profile functions; paths are terminal paths, 8-bit paths and texts are
// in the terminal's code page (Windows-1252).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace installer {

// Buffer sizes of the value readers, terminating zero included.
constexpr size_t kIniWideKeyCapacity = 1000;
constexpr size_t kIniWideValueCapacity = 1000;
constexpr size_t kIniNarrowKeyCapacity = 200;
constexpr size_t kIniNarrowValueCapacity = 200;
// The section reader takes files of up to this many bytes, each CR LF counted as one.
constexpr size_t kIniSectionContentLimit = 65535;

// Modes of IniSectionReader.
constexpr int kIniSectionStart = 10;
constexpr int kIniSectionNext = 20;

// Value of `key` in `section` (given with its brackets, "[language]") of the file at `path`. The file may be
// UTF-16 LE or UTF-8, each with a byte order mark, or else Windows-1252. "\r" and "\n" written in the value
// become line breaks. An empty text when the file, the section or the key is missing.
ce::WString IniReadValueW(ce::WStringView path, ce::WStringView section, ce::WStringView key);

// The same for an 8-bit file, bytes unchanged; nothing when the file, the section or the key is missing or
// the file ends before the value.
std::optional<std::string> IniReadValueA(std::string_view path, std::string_view section,
                                         std::string_view key);

// The lines of one section: kIniSectionStart opens `path`, finds `section` and returns its first line;
// kIniSectionNext (path and section unused, may be null) returns the next one. Null when there is no further
// line. The text belongs to the reader and stays valid until the next call; one user thread only.
const char* IniSectionReader(const char* path, const char* section, int mode);

}  // namespace installer
