// Boot logos from Windows bitmap files: the header fields that the logo commands use, and the conversion of
// the picture into the display's pixel format (3-3-2 bytes on an 8-bit display, else 5-6-5 words).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace installer {

constexpr size_t kBitmapHeaderSize = 54;  // file header and information header

// The fields of a bitmap's header (little-endian). They come from a file on the stick and are not trusted.
struct LogoBitmapHeader {
    uint32_t pixelDataOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
    uint32_t colourCount = 0;
};

// The header of the bitmap file at `path`; none when the file can't be opened or is shorter than the header.
std::optional<LogoBitmapHeader> ReadLogoBitmapHeader(ce::WStringView path);

// True when width and height can be converted: both from 1 to 65535 (the conversion takes their low 16 bits).
bool HasConvertibleSize(const LogoBitmapHeader& header);

// Converts the bitmap at `path` (8-bit) for the display: upper row first, no gaps between rows. Stores the
// pixels in `pixels` (at least display width x display height x 2 bytes, zero behind the picture) and returns
// the size of the picture in bytes; 0 (and `pixels` untouched) when the file can't be opened, is shorter than
// the header, or is no accepted image: an 8-bit picture with a palette of 1 to 256 entries, or 24 bits per
// pixel without one, whose pixels the file holds.
size_t ConvertLogoBitmap(std::string_view path, std::vector<uint8_t>* pixels);

}  // namespace installer
