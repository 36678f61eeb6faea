#include "installer/logo_bitmap.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/fs.h"
#include "platform/terminal.h"

namespace installer {
namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint32_t kSmallestInfoHeader = 40;
constexpr int64_t kMaxSide = 0xFFFF;
constexpr size_t kPaletteEntrySize = 4;     // blue, green, red, reserved
constexpr size_t kTrueColourPixelSize = 3;  // blue, green, red
constexpr size_t kMaxPaletteEntries = 256;
constexpr uint16_t kTrueColourDepth = 24;
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;
// No display shows more; an encoded picture could claim any size in a few bytes.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 24;
// Escape codes of the run-length encodings (a run of 0 pixels).
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfPicture = 1;
constexpr uint8_t kDelta = 2;
constexpr char kShortFile[] = "shorter than a bitmap header";

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

using Palette = std::array<Colour, kMaxPaletteEntries>;

uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

LogoBitmapHeader ParseHeader(const uint8_t* bytes) {
    LogoBitmapHeader header;
    header.pixelDataOffset = Le32(&bytes[10]);
    header.infoHeaderSize = Le32(&bytes[14]);
    header.width = static_cast<int32_t>(Le32(&bytes[18]));
    header.height = static_cast<int32_t>(Le32(&bytes[22]));
    header.bitsPerPixel = Le16(&bytes[28]);
    header.compression = Le32(&bytes[30]);
    header.imageSize = Le32(&bytes[34]);
    header.colourCount = Le32(&bytes[46]);
    return header;
}

bool ReadExactly(ce::File& file, uint8_t* buffer, size_t length) {
    while (length > 0) {
        size_t got = file.Read(buffer, length);
        if (got == 0) return false;
        buffer += got;
        length -= got;
    }
    return true;
}

std::optional<LogoBitmapHeader> ReadHeader(ce::File& file) {
    std::array<uint8_t, kBitmapHeaderSize> bytes{};
    if (!ReadExactly(file, bytes.data(), bytes.size())) return std::nullopt;
    return ParseHeader(bytes.data());
}

// Sets why a bitmap is refused, for whoever asked.
std::nullopt_t Refuse(std::string* refusal, std::string reason) {
    if (refusal) *refusal = std::move(reason);
    return std::nullopt;
}

// A conversion's result for a refused bitmap.
size_t NotConverted(std::string* refusal, std::string reason) {
    Refuse(refusal, std::move(reason));
    return 0;
}

std::string DepthText(uint16_t depth) { return std::to_string(depth) + "-bit pixels"; }

// Why a picture of this depth and compression is refused (bit fields, 16 and 32 bits, JPEG or PNG inside);
// empty when it is accepted.
std::string KindRefusal(uint16_t depth, uint32_t compression) {
    switch (compression) {
        case kUncompressed:
            if (depth == 1 || depth == 4 || depth == 8 || depth == kTrueColourDepth) return {};
            return DepthText(depth);
        case kRle8:
            return depth == 8 ? std::string() : "RLE8 compression of " + DepthText(depth);
        case kRle4:
            return depth == 4 ? std::string() : "RLE4 compression of " + DepthText(depth);
        case kBitFields:
        case kAlphaBitFields:
            return "bit-field compression of " + DepthText(depth);
        case kJpeg:
            return "JPEG inside the bitmap";
        case kPng:
            return "PNG inside the bitmap";
        default:
            return "unknown compression " + std::to_string(compression);
    }
}

// A picture as the decoder reads it, its places checked against the file's size.
struct PictureLayout {
    size_t width = 0;
    size_t rows = 0;
    bool topDown = false;
    uint16_t depth = 0;
    uint32_t compression = 0;
    uint64_t paletteOffset = 0;  // right behind the information header, whatever its size
    size_t paletteEntries = 0;
    uint64_t pixelOffset = 0;
};

// A stored row holds its pixels and filler up to a multiple of 4 bytes; the last row may lack its filler.
uint64_t RowStride(const PictureLayout& layout) {
    return (uint64_t{layout.width} * layout.depth + 31) / 32 * 4;
}
uint64_t RowBytes(const PictureLayout& layout) { return (uint64_t{layout.width} * layout.depth + 7) / 8; }

// The bytes of the file that the picture needs: the pixels up to the last row's, or the encoded stream as far
// as it could still set pixels (at most two bytes a pixel and a line end a row, in runs of one pixel).
uint64_t NeededBytes(const PictureLayout& layout, uint64_t fileSize) {
    if (layout.compression != kUncompressed) {
        const uint64_t longestStream = 2 * (uint64_t{layout.width} * layout.rows + layout.rows) + 2;
        return std::min(fileSize, layout.pixelOffset + longestStream);
    }
    return layout.pixelOffset + RowStride(layout) * (layout.rows - 1) + RowBytes(layout);
}

std::string SizeText(const LogoBitmapHeader& header) {
    return std::to_string(header.width) + "x" + std::to_string(PictureHeight(header)) + " pixels";
}

std::optional<PictureLayout> LayoutOf(const LogoBitmapHeader& header, uint64_t fileSize,
                                      std::string* refusal) {
    // A shorter header holds the other fields elsewhere: they mean nothing here.
    if (header.infoHeaderSize < kSmallestInfoHeader)
        return Refuse(refusal, "information header of " + std::to_string(header.infoHeaderSize) +
                                   " bytes, fewer than " + std::to_string(kSmallestInfoHeader));
    if (!HasConvertibleSize(header))
        return Refuse(refusal,
                      "picture of " + SizeText(header) + ", a side outside 1 to " + std::to_string(kMaxSide));
    if (std::string kind = KindRefusal(header.bitsPerPixel, header.compression); !kind.empty())
        return Refuse(refusal, kind);
    PictureLayout layout;
    layout.width = static_cast<size_t>(header.width);
    layout.rows = PictureHeight(header);
    layout.topDown = header.height < 0;
    layout.depth = header.bitsPerPixel;
    layout.compression = header.compression;
    layout.paletteOffset = kFileHeaderSize + header.infoHeaderSize;
    layout.pixelOffset = header.pixelDataOffset;
    if (uint64_t{layout.width} * layout.rows > kMaxPicturePixels)
        return Refuse(refusal, "picture larger than " + std::to_string(kMaxPicturePixels) + " pixels (" +
                                   SizeText(header) + ")");
    if (layout.pixelOffset < layout.paletteOffset)
        return Refuse(refusal, "pixels at byte " + std::to_string(layout.pixelOffset) +
                                   ", inside a header of " + std::to_string(layout.paletteOffset) + " bytes");
    if (layout.pixelOffset >= fileSize)
        return Refuse(refusal, "pixels at byte " + std::to_string(layout.pixelOffset) +
                                   ", past the end of a " + std::to_string(fileSize) + "-byte file");
    if (uint64_t needed = NeededBytes(layout, fileSize); needed > fileSize)
        return Refuse(refusal, "pixels run past the file: it has " + std::to_string(fileSize) +
                                   " bytes, the picture needs " + std::to_string(needed));
    if (layout.depth == kTrueColourDepth) return layout;
    // A palette of the colour count's entries, or of every index the depth allows when the count is 0; the
    // entries that the file does not hold before the pixels stay black.
    const size_t indices = size_t{1} << layout.depth;
    if (header.colourCount > indices)
        return Refuse(refusal, std::to_string(header.colourCount) + " palette colours for " +
                                   DepthText(layout.depth) + ", at most " + std::to_string(indices));
    const size_t wanted = header.colourCount != 0 ? header.colourCount : indices;
    layout.paletteEntries = static_cast<size_t>(
        std::min<uint64_t>(wanted, (layout.pixelOffset - layout.paletteOffset) / kPaletteEntrySize));
    if (layout.paletteEntries == 0) return Refuse(refusal, "no palette before the pixels");
    return layout;
}

Palette ReadPalette(const uint8_t* file, const PictureLayout& layout) {
    Palette palette{};
    for (size_t i = 0; i < layout.paletteEntries; ++i) {
        const uint8_t* entry = file + layout.paletteOffset + i * kPaletteEntrySize;
        palette[i] = Colour{entry[2], entry[1], entry[0]};
    }
    return palette;
}

uint8_t To332(Colour c) {
    return static_cast<uint8_t>((c.red & 0xE0) | ((c.green & 0xE0) >> 3) | (c.blue >> 6));
}

uint16_t To565(Colour c) {
    return static_cast<uint16_t>(((c.red >> 3) << 11) | ((c.green >> 2) << 5) | (c.blue >> 3));
}

// Puts pixels into the display's buffer, upper row first; a pixel outside the picture is dropped.
class PictureWriter {
  public:
    PictureWriter(const PictureLayout& layout, bool eightBit, std::vector<uint8_t>& out)
        : layout_(layout), eightBit_(eightBit), out_(out) {}

    void Put(uint64_t x, uint64_t storedRow, Colour colour) {
        if (x >= layout_.width || storedRow >= layout_.rows) return;
        const uint64_t row = layout_.topDown ? storedRow : layout_.rows - 1 - storedRow;
        const auto index = static_cast<size_t>(row * layout_.width + x);
        if (eightBit_) {
            out_[index] = To332(colour);
            return;
        }
        uint16_t value = To565(colour);
        out_[index * 2] = static_cast<uint8_t>(value & 0xFF);
        out_[index * 2 + 1] = static_cast<uint8_t>(value >> 8);
    }

  private:
    const PictureLayout& layout_;
    bool eightBit_;
    std::vector<uint8_t>& out_;
};

// The palette index of pixel x in a stored row of 1, 4 or 8 bits a pixel; the leftmost pixel in the highest
// bits.
uint8_t IndexAt(const uint8_t* row, size_t x, uint16_t depth) {
    const size_t bit = x * depth;
    const unsigned shift = 8 - depth - bit % 8;
    return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
}

void DecodeRows(const uint8_t* file, const PictureLayout& layout, const Palette& palette,
                PictureWriter& writer) {
    const uint64_t stride = RowStride(layout);
    for (size_t storedRow = 0; storedRow < layout.rows; ++storedRow) {
        const uint8_t* row = file + layout.pixelOffset + storedRow * stride;
        for (size_t x = 0; x < layout.width; ++x) {
            if (layout.depth == kTrueColourDepth) {
                const uint8_t* pixel = row + x * kTrueColourPixelSize;
                writer.Put(x, storedRow, Colour{pixel[2], pixel[1], pixel[0]});
            } else {
                writer.Put(x, storedRow, palette[IndexAt(row, x, layout.depth)]);
            }
        }
    }
}

// A run-length encoded stream (RLE8, or RLE4 with two pixels a byte, high half first). The pixels that the
// stream leaves out, by a jump, an early line end or its end, stay black.
class RunLengthDecoder {
  public:
    RunLengthDecoder(const uint8_t* file, size_t size, const PictureLayout& layout, const Palette& palette,
                     PictureWriter& writer)
        : file_(file),
          size_(size),
          at_(layout.pixelOffset),
          layout_(layout),
          palette_(palette),
          writer_(writer) {}

    void Decode() {
        uint8_t count = 0, code = 0;
        while (row_ < layout_.rows && Next(count) && Next(code)) {
            if (count > 0) {
                for (unsigned i = 0; i < count; ++i) Put(i, code);
                x_ += count;
            } else if (code == kEndOfLine) {
                x_ = 0;
                ++row_;
            } else if (code == kEndOfPicture) {
                return;
            } else if (code == kDelta) {
                uint8_t right = 0, up = 0;
                if (!Next(right) || !Next(up)) return;
                x_ += right;
                row_ += up;
            } else if (!Literal(code)) {
                return;
            }
        }
    }

  private:
    bool Next(uint8_t& byte) {
        if (at_ >= size_) return false;
        byte = file_[at_++];
        return true;
    }
    // Pixel i of a run or literal whose byte holds one index (RLE8) or two (RLE4).
    void Put(unsigned i, uint8_t byte) {
        uint8_t index = byte;
        if (layout_.compression == kRle4) index = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
        writer_.Put(x_ + i, row_, palette_[index]);
    }
    // `count` indices as they lie, padded to an even number of bytes; false when the stream ends inside them.
    bool Literal(uint8_t count) {
        const size_t bytes = layout_.compression == kRle4 ? (count + 1u) / 2 : count;
        const size_t available = static_cast<size_t>(std::min<uint64_t>(bytes, size_ - at_));
        for (unsigned i = 0; i < count; ++i) {
            size_t byte = layout_.compression == kRle4 ? i / 2 : i;
            if (byte >= available) return false;
            Put(i, file_[at_ + byte]);
        }
        x_ += count;
        at_ += bytes + bytes % 2;
        return true;
    }

    const uint8_t* file_;
    size_t size_;
    uint64_t at_;
    const PictureLayout& layout_;
    const Palette& palette_;
    PictureWriter& writer_;
    uint64_t x_ = 0;
    uint64_t row_ = 0;
};

}  // namespace

std::optional<LogoBitmapHeader> ReadLogoBitmapHeader(ce::WStringView path) {
    if (path.empty()) return std::nullopt;
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return std::nullopt;
    return ReadHeader(file);
}

uint32_t PictureHeight(const LogoBitmapHeader& header) {
    return header.height < 0 ? 0u - static_cast<uint32_t>(header.height)
                             : static_cast<uint32_t>(header.height);
}

LogoFit FitOnDisplay(const LogoBitmapHeader& header, int width, int height) {
    const int64_t pictureHeight = PictureHeight(header);
    if (pictureHeight > height || header.width > width) return LogoFit::TooLarge;
    if (pictureHeight < height || header.width < width) return LogoFit::TooSmall;
    return LogoFit::Exact;
}

bool HasConvertibleSize(const LogoBitmapHeader& header) {
    const uint32_t height = PictureHeight(header);
    return header.width > 0 && header.width <= kMaxSide && height > 0 && height <= kMaxSide;
}

size_t ConvertLogoBitmapBytes(const uint8_t* file, size_t size, const LogoDisplayFormat& display,
                              std::vector<uint8_t>* pixels, std::string* refusal) {
    if (!pixels) return 0;
    if (!file || size < kBitmapHeaderSize) return NotConverted(refusal, kShortFile);
    std::optional<PictureLayout> layout = LayoutOf(ParseHeader(file), size, refusal);
    if (!layout) return 0;
    const Palette palette = ReadPalette(file, *layout);
    const size_t pixelCount = layout->width * layout->rows;
    const size_t pictureSize = pixelCount * (display.eightBit ? 1 : 2);
    std::vector<uint8_t> out(std::max({display.bufferBytes, pictureSize, pixelCount * 2}), 0);
    PictureWriter writer(*layout, display.eightBit, out);
    if (layout->compression == kUncompressed)
        DecodeRows(file, *layout, palette, writer);
    else
        RunLengthDecoder(file, size, *layout, palette, writer).Decode();
    *pixels = std::move(out);
    return pictureSize;
}

size_t ConvertLogoBitmap(std::string_view path, std::vector<uint8_t>* pixels, std::string* refusal) {
    if (!pixels) return 0;
    ce::File file(ce::FromCp1252(path), ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return NotConverted(refusal, "the file can't be opened");
    std::optional<LogoBitmapHeader> header = ReadHeader(file);
    const int64_t fileSize = file.Size();
    if (!header || fileSize < static_cast<int64_t>(kBitmapHeaderSize))
        return NotConverted(refusal, kShortFile);
    std::optional<PictureLayout> layout = LayoutOf(*header, static_cast<uint64_t>(fileSize), refusal);
    if (!layout) return 0;
    // Only what the picture needs is read, however large the file.
    std::vector<uint8_t> bytes(static_cast<size_t>(NeededBytes(*layout, static_cast<uint64_t>(fileSize))));
    if (!file.Seek(0) || !ReadExactly(file, bytes.data(), bytes.size()))
        return NotConverted(refusal, "the file can't be read");
    file.Close();
    LogoDisplayFormat display;
    display.eightBit = ce::DisplayBitsPerPixel() == 8;
    display.bufferBytes = static_cast<size_t>(std::max(ce::ScreenWidth(), 0)) *
                          static_cast<size_t>(std::max(ce::ScreenHeight(), 0)) * 2;
    return ConvertLogoBitmapBytes(bytes.data(), bytes.size(), display, pixels, refusal);
}

}  // namespace installer
