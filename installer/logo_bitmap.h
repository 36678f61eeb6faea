// Boot logos from Windows bitmap files: the header fields that the logo commands use, and the conversion of
// the picture into the display's pixel format (3-3-2 bytes on an 8-bit display, else 5-6-5 words).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace installer {

constexpr size_t kBitmapHeaderSize = 54;  // file header and the information header's first 40 bytes

// The fields of a bitmap's header (little-endian). They come from a file on the stick and are not trusted.
struct LogoBitmapHeader {
    uint32_t pixelDataOffset = 0;
    uint32_t infoHeaderSize = 0;  // 40, 108 or 124 as image tools write it; the palette follows it
    int32_t width = 0;
    int32_t height = 0;  // negative: rows stored from the top down
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t colourCount = 0;
};

// The header of the bitmap file at `path`; none when the file can't be opened or is shorter than the header.
std::optional<LogoBitmapHeader> ReadLogoBitmapHeader(ce::WStringView path);

// The picture's height in rows, whichever way they are stored.
uint32_t PictureHeight(const LogoBitmapHeader& header);

// How a picture fits a display of `width` x `height` pixels: larger in some direction, else smaller in some,
// else exactly.
enum class LogoFit { Exact, TooSmall, TooLarge };
LogoFit FitOnDisplay(const LogoBitmapHeader& header, int width, int height);

// True when width and height can be converted: both from 1 to 65535 (the conversion takes their low 16 bits).
bool HasConvertibleSize(const LogoBitmapHeader& header);

// Converts the bitmap at `path` (8-bit) for the display: upper row first, no gaps between rows. Stores the
// pixels in `pixels` (at least display width x display height x 2 bytes, zero behind the picture) and returns
// the size of the picture in bytes; 0 (and `pixels` untouched) when the file can't be opened, is shorter than
// the header, or is no accepted image. Accepted: 1-, 4- and 8-bit pictures with a palette, uncompressed or
// (4 and 8 bits) run-length encoded, and uncompressed 24-bit pictures, rows stored either way up. When it
// returns 0, `refusal` (if given) says why in a few words, e.g. "16-bit pixels" or "PNG inside the bitmap".
size_t ConvertLogoBitmap(std::string_view path, std::vector<uint8_t>* pixels, std::string* refusal = nullptr);

// The display's pixel format and the least size of the pixel buffer (display width x height x 2 bytes).
struct LogoDisplayFormat {
    bool eightBit = false;
    size_t bufferBytes = 0;
};

// The conversion of a bitmap file that is held in memory, as ConvertLogoBitmap gives it.
size_t ConvertLogoBitmapBytes(const uint8_t* file, size_t size, const LogoDisplayFormat& display,
                              std::vector<uint8_t>* pixels, std::string* refusal = nullptr);

}  // namespace installer
