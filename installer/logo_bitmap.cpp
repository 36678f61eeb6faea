#include "installer/logo_bitmap.h"

#include <algorithm>
#include <array>

#include "platform/fs.h"
#include "platform/terminal.h"

namespace installer {
namespace {

constexpr int32_t kMaxSide = 0xFFFF;
constexpr uint32_t kMaxPaletteEntries = 256;
constexpr size_t kPaletteEntrySize = 4;     // blue, green, red, reserved
constexpr size_t kTrueColourPixelSize = 3;  // blue, green, red
constexpr uint16_t kPaletteDepth = 8;
constexpr uint16_t kTrueColourDepth = 24;

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

LogoBitmapHeader ParseHeader(const std::array<uint8_t, kBitmapHeaderSize>& bytes) {
    LogoBitmapHeader header;
    header.pixelDataOffset = Le32(&bytes[10]);
    header.width = static_cast<int32_t>(Le32(&bytes[18]));
    header.height = static_cast<int32_t>(Le32(&bytes[22]));
    header.bitsPerPixel = Le16(&bytes[28]);
    header.imageSize = Le32(&bytes[34]);
    header.colourCount = Le32(&bytes[46]);
    return header;
}

std::optional<LogoBitmapHeader> ReadHeader(ce::File& file) {
    std::array<uint8_t, kBitmapHeaderSize> bytes{};
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    return ParseHeader(bytes);
}

// Palette entries: the colour count, or what fits between the header and the pixel data when it is 0.
int64_t PaletteEntries(const LogoBitmapHeader& header) {
    if (header.colourCount != 0) return header.colourCount;
    return (static_cast<int64_t>(header.pixelDataOffset) - static_cast<int64_t>(kBitmapHeaderSize)) / 4;
}

bool ReadExactly(ce::File& file, void* buffer, size_t length) { return file.Read(buffer, length) == length; }

// The colour of every pixel, lowest stored row first. Rows are read as they lie, without row filler.
std::optional<std::vector<Colour>> ReadPaletteImage(ce::File& file, const LogoBitmapHeader& header,
                                                    uint32_t entries, uint64_t pixelCount,
                                                    uint64_t bytesLeft) {
    uint64_t paletteBytes = uint64_t{entries} * kPaletteEntrySize;
    // The image size field names the index bytes; each pixel needs one of them.
    uint64_t indexBytes = header.imageSize != 0 ? header.imageSize : pixelCount;
    if (header.bitsPerPixel != kPaletteDepth || indexBytes < pixelCount ||
        paletteBytes + pixelCount > bytesLeft)
        return std::nullopt;
    std::vector<uint8_t> paletteBytesRead(paletteBytes);
    std::vector<uint8_t> indices(pixelCount);
    if (!ReadExactly(file, paletteBytesRead.data(), paletteBytesRead.size()) ||
        !ReadExactly(file, indices.data(), indices.size()))
        return std::nullopt;
    // An index beyond the palette shows black rather than whatever lies behind it.
    std::array<Colour, kMaxPaletteEntries> palette{};
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = &paletteBytesRead[i * kPaletteEntrySize];
        palette[i] = Colour{entry[2], entry[1], entry[0]};
    }
    std::vector<Colour> colours(pixelCount);
    for (uint64_t i = 0; i < pixelCount; ++i) colours[i] = palette[indices[i]];
    return colours;
}

std::optional<std::vector<Colour>> ReadTrueColourImage(ce::File& file, uint64_t pixelCount,
                                                       uint64_t bytesLeft) {
    if (pixelCount * kTrueColourPixelSize > bytesLeft) return std::nullopt;
    std::vector<uint8_t> bytes(pixelCount * kTrueColourPixelSize);
    if (!ReadExactly(file, bytes.data(), bytes.size())) return std::nullopt;
    std::vector<Colour> colours(pixelCount);
    for (uint64_t i = 0; i < pixelCount; ++i) {
        const uint8_t* pixel = &bytes[i * kTrueColourPixelSize];
        colours[i] = Colour{pixel[2], pixel[1], pixel[0]};
    }
    return colours;
}

uint8_t To332(Colour c) {
    return static_cast<uint8_t>((c.red & 0xE0) | ((c.green & 0xE0) >> 3) | (c.blue >> 6));
}

uint16_t To565(Colour c) {
    return static_cast<uint16_t>(((c.red >> 3) << 11) | ((c.green >> 2) << 5) | (c.blue >> 3));
}

// Upper row first: output row r is stored row (height - 1 - r).
void StorePixels(const std::vector<Colour>& colours, size_t width, size_t height, bool eightBitDisplay,
                 std::vector<uint8_t>& out) {
    for (size_t r = 0; r < height; ++r) {
        const Colour* row = &colours[(height - 1 - r) * width];
        for (size_t x = 0; x < width; ++x) {
            size_t index = r * width + x;
            if (eightBitDisplay) {
                out[index] = To332(row[x]);
            } else {
                uint16_t value = To565(row[x]);
                out[index * 2] = static_cast<uint8_t>(value & 0xFF);
                out[index * 2 + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

}  // namespace

std::optional<LogoBitmapHeader> ReadLogoBitmapHeader(ce::WStringView path) {
    if (path.empty()) return std::nullopt;
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return std::nullopt;
    return ReadHeader(file);
}

bool HasConvertibleSize(const LogoBitmapHeader& header) {
    return header.width > 0 && header.width <= kMaxSide && header.height > 0 && header.height <= kMaxSide;
}

size_t ConvertLogoBitmap(std::string_view path, std::vector<uint8_t>* pixels) {
    if (!pixels) return 0;
    ce::File file(ce::FromCp1252(path), ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return 0;
    std::optional<LogoBitmapHeader> header = ReadHeader(file);
    int64_t fileSize = file.Size();
    if (!header || !HasConvertibleSize(*header) || fileSize < static_cast<int64_t>(kBitmapHeaderSize))
        return 0;
    const auto width = static_cast<size_t>(header->width);
    const auto height = static_cast<size_t>(header->height);
    const uint64_t pixelCount = uint64_t{width} * height;
    const uint64_t bytesLeft = static_cast<uint64_t>(fileSize) - kBitmapHeaderSize;
    const int64_t entries = PaletteEntries(*header);
    std::optional<std::vector<Colour>> colours;
    if (entries >= 1 && entries <= kMaxPaletteEntries) {
        colours = ReadPaletteImage(file, *header, static_cast<uint32_t>(entries), pixelCount, bytesLeft);
    } else if (header->bitsPerPixel == kTrueColourDepth) {
        colours = ReadTrueColourImage(file, pixelCount, bytesLeft);
    }
    if (!colours) return 0;
    file.Close();

    const bool eightBitDisplay = ce::DisplayBitsPerPixel() == 8;
    const size_t pictureSize = pixelCount * (eightBitDisplay ? 1 : 2);
    const size_t displaySize = static_cast<size_t>(std::max(ce::ScreenWidth(), 0)) *
                               static_cast<size_t>(std::max(ce::ScreenHeight(), 0)) * 2;
    std::vector<uint8_t> out(std::max({displaySize, pictureSize, pixelCount * 2}), 0);
    StorePixels(*colours, width, height, eightBitDisplay, out);
    *pixels = std::move(out);
    return pictureSize;
}

}  // namespace installer
