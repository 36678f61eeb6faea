// Conversion of logo bitmaps into the display's pixel format, and the bitmaps that are refused.
#include "installer/logo_bitmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "logo_files.h"

namespace {

using logo_test::BitmapHeader;
using logo_test::FieldOf;
using logo_test::PaletteBitmap;
using logo_test::Rgb;
using logo_test::TopDown;
using logo_test::TrueColourBitmap;

// Keeps the top 5, 6 and 5 bits of red, green and blue. For (0x12, 0x34, 0x56): 2 << 11 | 13 << 5
// | 10 = 0x11AA, as in the table below.
uint16_t Rgb565(Rgb c) {
    return static_cast<uint16_t>((c.red >> 3) << 11 | (c.green >> 2) << 5 | (c.blue >> 3));
}
// Keeps the top 3, 3 and 2 bits: (0x12, 0x34, 0x56) gives 0 << 5 | 1 << 2 | 1 = 0x05.
uint8_t Rgb332(Rgb c) {
    return static_cast<uint8_t>((c.red >> 5) << 5 | (c.green >> 5) << 2 | (c.blue >> 6));
}

// Returns a copy with one little-endian field of `width` bytes replaced, so a refusal row can
// change a single header field of an otherwise valid bitmap.
std::string WithField(std::string file, size_t offset, uint32_t value, int width) {
    logo_test::PutLe(file, offset, value, width);
    return file;
}

class ConvertLogoBitmapTest : public logo_test::LogoTerminal {
  protected:
    // Writes `bytes` as a file of the stick and converts it.
    size_t Convert(const std::string& bytes, std::vector<uint8_t>* pixels, std::string* refusal = nullptr) {
        // Each call overwrites the same stick file. The code under test reaches it as
        // \Harddisk\logo.bmp and returns the byte count of the converted picture, or 0 when it
        // refuses.
        logo_test::WriteHostFile(Stick() / "logo.bmp", bytes);
        return installer::ConvertLogoBitmap("\\Harddisk\\logo.bmp", pixels, refusal);
    }
};

TEST_F(ConvertLogoBitmapTest, KnownColoursOfBothFormats) {
    // The last row has every channel below the kept bits, so both formats give 0.
    const struct {
        Rgb colour;
        uint16_t rgb565;
        uint8_t rgb332;
    } rows[] = {
        {{0xFF, 0x00, 0x00}, 0xF800, 0xE0}, {{0x00, 0xFF, 0x00}, 0x07E0, 0x1C},
        {{0x00, 0x00, 0xFF}, 0x001F, 0x03}, {{0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFF},
        {{0x12, 0x34, 0x56}, 0x11AA, 0x05}, {{0x07, 0x03, 0x07}, 0x0000, 0x00},
    };
    // Each depth needs its own terminal. The explicit TearDown removes the first terminal's
    // folders and clears root_, so the framework's final TearDown only cleans up the second.
    for (int bitsPerPixel : {16, 8}) {
        StartTerminal(4, 1, bitsPerPixel);
        for (const auto& row : rows) {
            // A 24-bit bitmap stores each pixel as blue, green, red.
            std::string pixel = {static_cast<char>(row.colour.blue), static_cast<char>(row.colour.green),
                                 static_cast<char>(row.colour.red)};
            std::string data;
            for (int i = 0; i < 4; ++i) data += pixel;
            std::vector<uint8_t> pixels;
            // A 4x1 picture at 24 bits has 12 bytes of pixels, already a multiple of 4, so the
            // file is 54 + 12 = 66 bytes. The result is 4 pixels at 1 or 2 bytes each.
            ASSERT_EQ(Convert(BitmapHeader(4, 1, 24, 54, 0, 0, 66) + data, &pixels),
                      bitsPerPixel == 8 ? 4u : 8u);
            if (bitsPerPixel == 8) {
                // Checks the last of the four pixels. Below, the 16-bit value is read
                // little-endian from bytes 6 and 7.
                EXPECT_EQ(pixels[3], row.rgb332) << std::hex << int(row.colour.red) << int(row.colour.green);
            } else {
                EXPECT_EQ(pixels[6] | pixels[7] << 8, row.rgb565) << std::hex << int(row.colour.red);
            }
        }
        TearDown();
    }
}

// Every pixel of a picture lands where it belongs: upper row first, each row left to right.
TEST_F(ConvertLogoBitmapTest, PicturesComeOutUpperRowFirst) {
    // With colourCountField false, the palette size follows from the data offset, 54 + entries *
    // 4. A 40x12 picture has 480 pixels, over 256, so PaletteBitmap switches to its grey palette.
    const struct {
        const char* name;
        int width, height, bitsPerPixel;
        bool palette, colourCountField;
    } rows[] = {
        {"24-bit on 16-bit display", 8, 5, 16, false, true},
        {"24-bit on 8-bit display", 8, 5, 8, false, true},
        {"palette on 16-bit display", 8, 6, 16, true, true},
        {"palette on 8-bit display", 4, 3, 8, true, true},
        {"palette counted from the data offset", 8, 6, 16, true, false},
        {"256-entry grey palette", 40, 12, 16, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartTerminal(row.width, row.height, row.bitsPerPixel);
        std::vector<uint8_t> pixels;
        // Both helpers store the lowest row first, so output that is not flipped to upper row
        // first fails the per-pixel checks.
        std::string file = row.palette ? PaletteBitmap(row.width, row.height, row.colourCountField)
                                       : TrueColourBitmap(row.width, row.height);
        const size_t bytesPerPixel = row.bitsPerPixel == 8 ? 1 : 2;
        // For 8x5 at 16 bits: 40 pixels * 2 = 80 bytes.
        ASSERT_EQ(Convert(file, &pixels), size_t(row.width * row.height) * bytesPerPixel);
        ASSERT_GE(pixels.size(), size_t(row.width * row.height * 2));
        for (int y = 0; y < row.height; ++y) {
            for (int x = 0; x < row.width; ++x) {
                Rgb c = row.palette ? logo_test::PaletteColour(row.width, row.height, x, y)
                                    : logo_test::PictureColour(x, y);
                // Output is packed at the picture's own width: row y from the top, times width,
                // plus x.
                size_t index = size_t(y * row.width + x);
                if (bytesPerPixel == 1) {
                    ASSERT_EQ(pixels[index], Rgb332(c)) << x << "," << y;
                } else {
                    ASSERT_EQ(pixels[index * 2] | pixels[index * 2 + 1] << 8, Rgb565(c)) << x << "," << y;
                }
            }
        }
        TearDown();
    }
}

TEST_F(ConvertLogoBitmapTest, BufferCoversTheDisplayAndTallerPictures) {
    // The display is 8x6 at 16 bits, so the buffer must hold 96 bytes although the 4x2 picture
    // fills only 16 of them.
    StartTerminal(8, 6, 16);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Convert(TrueColourBitmap(4, 2), &pixels), 16u);
    EXPECT_GE(pixels.size(), 8u * 6u * 2u);
    // The picture occupies bytes 0 to 15, so byte 16 is the first byte past it and must be 0.
    EXPECT_EQ(pixels[16], 0);  // behind the picture
    EXPECT_EQ(pixels.back(), 0);
    // An 8x10 picture is taller than the display. The count covers the whole picture, 8 * 10 * 2 =
    // 160, and the buffer grows to hold it.
    ASSERT_EQ(Convert(TrueColourBitmap(8, 10), &pixels), 160u);
    EXPECT_GE(pixels.size(), 160u);
}

TEST_F(ConvertLogoBitmapTest, RefusesWhatItCannotConvert) {
    // Header fields changed below: data offset at byte 10, header size at 14, depth at 28,
    // compression at 30, colour count at 46.
    StartTerminal(8, 4, 16);
    // 128 bytes, more than the 96 that 8x4 pixels at 24 bits need.
    const std::string trueColourData(8 * 4 * 4, '\x40');
    // Worked numbers: with 95 pixel bytes the file has 54 + 95 = 149 bytes against a size field of
    // 150. A header size of 0x7FFFFFF0 plus 14 gives 2147483646. Palette indices cut at 54 + 32 *
    // 4 + 31 lack one index. 8192 * 8192 = 67108864 pixels exceed 16777216, although that RLE8
    // stream is only a picture end after a one-entry palette (offset 58).
    const struct {
        const char* name;
        std::string file;
        std::string refusal;  // why the decoder refuses it
    } rows[] = {
        {"16 bits per pixel without palette", BitmapHeader(8, 4, 16, 54, 64, 0, 118) + trueColourData,
         "16-bit pixels"},
        {"32 bits per pixel without palette", BitmapHeader(8, 4, 32, 54, 128, 0, 182) + trueColourData,
         "32-bit pixels"},
        {"shorter than the header", BitmapHeader(8, 4, 24, 54, 0, 0, 54).substr(0, 53),
         "shorter than a bitmap header"},
        {"empty file", "", "shorter than a bitmap header"},
        {"zero width", BitmapHeader(0, 4, 24, 54, 0, 0, 150) + trueColourData,
         "picture of 0x4 pixels, a side outside 1 to 65535"},
        {"zero height", BitmapHeader(8, 0, 24, 54, 0, 0, 150) + trueColourData, "picture of 8x0 pixels"},
        {"negative width", BitmapHeader(-8, 4, 24, 54, 0, 0, 150) + trueColourData, "picture of -8x4 pixels"},
        {"width beyond 16 bits", BitmapHeader(0x10008, 4, 24, 54, 0, 0, 150) + trueColourData,
         "picture of 65544x4 pixels"},
        {"width x height overflows 32 bits", BitmapHeader(0xFFFF, 0xFFFF, 24, 54, 0, 0, 150) + trueColourData,
         "picture larger than 16777216 pixels (65535x65535 pixels)"},
        {"24-bit pixels missing", BitmapHeader(8, 4, 24, 54, 0, 0, 150) + trueColourData.substr(0, 95),
         "pixels run past the file: it has 149 bytes, the picture needs 150"},
        {"palette indices missing", PaletteBitmap(8, 4).substr(0, 54 + 32 * 4 + 31),
         "pixels run past the file"},
        {"more than 256 colours", BitmapHeader(8, 4, 16, 54, 0, 300, 150) + trueColourData, "16-bit pixels"},
        {"colour count beyond the depth's 256", WithField(PaletteBitmap(8, 4), 46, 257, 4),
         "257 palette colours for 8-bit pixels, at most 256"},
        {"palette depth without a palette",
         BitmapHeader(8, 4, 8, 54, 0, 0, 86) + trueColourData.substr(0, 32), "no palette before the pixels"},
        {"bit fields", WithField(TrueColourBitmap(8, 4), 30, 3, 4), "bit-field compression of 24-bit pixels"},
        {"JPEG inside", WithField(TrueColourBitmap(8, 4), 30, 4, 4), "JPEG inside the bitmap"},
        {"PNG inside", WithField(TrueColourBitmap(8, 4), 30, 5, 4), "PNG inside the bitmap"},
        {"RLE8 of a 24-bit picture", WithField(TrueColourBitmap(8, 4), 30, 1, 4),
         "RLE8 compression of 24-bit pixels"},
        {"RLE4 of an 8-bit picture", WithField(PaletteBitmap(8, 4), 30, 2, 4),
         "RLE4 compression of 8-bit pixels"},
        {"2 bits a pixel", WithField(PaletteBitmap(8, 4), 28, 2, 2), "2-bit pixels"},
        {"core header of 12 bytes", WithField(TrueColourBitmap(8, 4), 14, 12, 4),
         "information header of 12 bytes, fewer than 40"},
        {"header size past the file", WithField(TrueColourBitmap(8, 4), 14, 0x7FFFFFF0, 4),
         "pixels at byte 54, inside a header of 2147483646 bytes"},
        {"pixel data offset past the file", WithField(TrueColourBitmap(8, 4), 10, 1000, 4),
         "pixels at byte 1000, past the end of a 150-byte file"},
        {"pixel data inside the header", WithField(TrueColourBitmap(8, 4), 10, 40, 4),
         "pixels at byte 40, inside a header of 54 bytes"},
        {"encoded picture of more pixels than a display shows",
         WithField(BitmapHeader(8192, 8192, 8, 58, 2, 1, 60) + std::string("\0\0\0\0\0\1", 6), 30, 1, 4),
         "picture larger than 16777216 pixels (8192x8192 pixels)"},
    };
    for (const auto& row : rows) {
        // Preset output must stay untouched by a refused file.
        std::vector<uint8_t> pixels = {1, 2, 3};
        std::string refusal;
        EXPECT_EQ(Convert(row.file, &pixels, &refusal), 0u) << row.name;
        EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3})) << row.name;
        // The refusal must begin with the row's text; any detail after it is not compared.
        EXPECT_EQ(refusal.find(row.refusal), 0u) << row.name << ": " << refusal;
    }
    std::vector<uint8_t> pixels;
    std::string refusal;
    // A missing file is refused with its own text.
    EXPECT_EQ(installer::ConvertLogoBitmap("\\Harddisk\\missing.bmp", &pixels, &refusal), 0u);
    EXPECT_EQ(refusal, "the file can't be opened");
}

// An index beyond the palette's entries reads no colour from behind the palette.
TEST_F(ConvertLogoBitmapTest, IndexBeyondThePaletteIsBlack) {
    StartTerminal(4, 1, 16);
    // Entries are blue, green, red, reserved: entry 0 is red, entry 1 blue.
    std::string palette = std::string("\x00\x00\xFF\x00", 4) + std::string("\xFF\x00\x00\x00", 4);
    // Indices 2 and 255 lie past the two entries.
    std::string indices = std::string("\x00\x01\x02\xFF", 4);
    std::vector<uint8_t> pixels;
    // Data offset 62 = 54 + 2 * 4 and file size 66 = 62 + 4. The colour count of 2 bounds the
    // palette, so the index bytes are not read as colours.
    ASSERT_EQ(Convert(BitmapHeader(4, 1, 8, 62, 0, 2, 66) + palette + indices, &pixels), 8u);
    EXPECT_EQ(pixels[0] | pixels[1] << 8, 0xF800);
    EXPECT_EQ(pixels[2] | pixels[3] << 8, 0x001F);
    EXPECT_EQ(pixels[4] | pixels[5] << 8, 0);
    EXPECT_EQ(pixels[6] | pixels[7] << 8, 0);
}

TEST_F(ConvertLogoBitmapTest, HeaderFieldsAreReadAsStored) {
    StartTerminal(8, 4, 16);
    // The file is the 54-byte header alone. Its fields are returned as stored, even a data offset
    // of 1078 that points past the file.
    logo_test::WriteHostFile(Stick() / "logo.bmp", BitmapHeader(800, -480, 24, 1078, 1234, 77, 0));
    std::optional<installer::LogoBitmapHeader> header =
        installer::ReadLogoBitmapHeader(u"\\Harddisk\\LOGO.BMP");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 800);
    EXPECT_EQ(header->height, -480);
    EXPECT_EQ(header->bitsPerPixel, 24);
    EXPECT_EQ(header->pixelDataOffset, 1078u);
    EXPECT_EQ(header->imageSize, 1234u);
    EXPECT_EQ(header->colourCount, 77u);
    // The negative stored height (rows top down) gives a picture height of 480.
    EXPECT_EQ(installer::PictureHeight(*header), 480u);
    // Accepted even though the file holds no pixels.
    EXPECT_TRUE(installer::HasConvertibleSize(*header));
    EXPECT_FALSE(installer::ReadLogoBitmapHeader(u"\\Harddisk\\missing.bmp"));
}

// A 4-bit picture encoded with RLE4 here: each row starts with up to five pixels as they lie (padded to a
// 16-bit boundary), the rest goes in runs of two alternating pixels, then a line end; a picture end closes.
std::string Rle4(const std::string& file) {
    const uint32_t offset = FieldOf(file, 10, 4);
    const uint32_t width = FieldOf(file, 18, 4), height = FieldOf(file, 22, 4);
    // Rows are padded to 4 bytes: width 21 gives (84 + 31) / 32 * 4 = 12 bytes.
    const size_t stride = (width * 4 + 31) / 32 * 4;
    auto pixel = [&](uint32_t row, uint32_t x) {
        // The higher nibble holds the left pixel of each pair.
        auto byte = static_cast<uint8_t>(file[offset + row * stride + x / 2]);
        return static_cast<uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 0x0F);
    };
    std::string stream;
    for (uint32_t row = 0; row < height; ++row) {
        uint32_t x = 0;
        // In RLE4 a zero byte followed by 0, 1 or 2 means line end, picture end or delta, so a
        // literal needs at least 3 pixels; narrower rows use runs only.
        if (width >= 3) {
            const uint32_t literal = std::min<uint32_t>(5, width);
            stream += {'\0', static_cast<char>(literal)};
            size_t bytes = 0;
            // Two pixels per byte. Five pixels take 3 bytes, an odd count, so a padding byte
            // follows.
            for (; x < literal; x += 2, ++bytes)
                stream += static_cast<char>(pixel(row, x) << 4 | (x + 1 < literal ? pixel(row, x + 1) : 0));
            if (bytes % 2) stream += '\0';
            x = literal;
        }
        for (; x < width; x += 2) {
            // Each run byte repeats the same two pixels. For width 6, one pixel remains after the
            // literal of 5: count 1, lower nibble 0.
            uint32_t count = std::min<uint32_t>(2, width - x);
            stream += {static_cast<char>(count),
                       static_cast<char>(pixel(row, x) << 4 | (count == 2 ? pixel(row, x + 1) : 0))};
        }
        // Each row, in stored order, ends with a line end; the picture end follows after the last
        // row.
        stream += {'\0', '\0'};
    }
    stream += {'\0', '\1'};
    // Keeps the header and palette and replaces the pixel data with the stream.
    std::string encoded = file.substr(0, offset) + stream;
    // Patches the file size (byte 2), the compression of 2 (byte 30) and the image size (byte 34).
    logo_test::PutLe(encoded, 2, static_cast<uint32_t>(encoded.size()), 4);
    logo_test::PutLe(encoded, 30, 2, 4);
    logo_test::PutLe(encoded, 34, static_cast<uint32_t>(stream.size()), 4);
    return encoded;
}

// Bitmaps as ImageMagick writes them (and two made from them here): the converted pixels equal the pixels
// that convert itself decodes from the same file, on both display formats.
TEST_F(ConvertLogoBitmapTest, BitmapsOfImageToolsComeOutAsTheToolShowsThem) {
    enum class Change { None, TopDown, Rle4 };
    const struct {
        const char* name;
        const char* arguments;
        const char* format;
        Change change;
        uint32_t headerSize, depth, compression;  // as the file holds them, so the row tests what it says
    } rows[] = {
        {"8-bit palette, RLE8 by default", "rose: -colors 200 -type palette", "BMP:", Change::None, 124, 8,
         1},
        {"8-bit palette, odd width",
         "rose: -crop 33x21+10+10 +repage -colors 100 -type palette -compress None", "BMP3:", Change::None,
         40, 8, 0},
        {"8-bit palette, top down",
         "rose: -crop 33x21+10+10 +repage -colors 100 -type palette -compress None", "BMP3:", Change::TopDown,
         40, 8, 0},
        {"4-bit palette, 124-byte header", "rose: -crop 21x11+20+20 +repage -colors 12 -type palette",
         "BMP:", Change::None, 124, 4, 0},
        {"4-bit palette, RLE4", "rose: -crop 21x11+20+20 +repage -colors 12 -type palette",
         "BMP:", Change::Rle4, 124, 4, 2},
        {"1-bit, 108-byte header", "rose: -crop 13x7+0+0 +repage -monochrome", "BMP:", Change::None, 108, 1,
         0},
        {"24-bit, odd width", "rose: -crop 35x9+3+3 +repage -type truecolor", "BMP3:", Change::None, 40, 24,
         0},
        {"24-bit, 124-byte header, top down", "rose: -crop 35x9+3+3 +repage -type truecolor",
         "BMP:", Change::TopDown, 124, 24, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The process id in the name keeps test processes that run at the same time from sharing
        // one file.
        const std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("kvrim_tool_" + std::to_string(::getpid()) + ".bmp");
        logo_test::ConvertTo(row.arguments, row.format, made);
        std::string file = logo_test::ReadHostFile(made);
        if (row.change == Change::TopDown) file = TopDown(file);
        if (row.change == Change::Rle4) file = Rle4(file);
        // Written back so that the tool decodes the changed file, not the one it made.
        logo_test::WriteHostFile(made, file);
        const std::string toolRgb = logo_test::ToolRgb(made);
        std::filesystem::remove(made);
        // Checks that the file really has the header size, depth and compression the row names.
        ASSERT_EQ(FieldOf(file, 14, 4), row.headerSize);
        ASSERT_EQ(FieldOf(file, 28, 2), row.depth);
        ASSERT_EQ(FieldOf(file, 30, 4), row.compression);
        // An empty decode would leave nothing to compare.
        ASSERT_FALSE(toolRgb.empty());
        for (int bitsPerPixel : {16, 8}) {
            // The 16x8 display is smaller than these pictures (such as 33x21); the count still
            // covers the whole picture.
            StartTerminal(16, 8, bitsPerPixel);
            const std::string expected = logo_test::DisplayPixels(toolRgb, bitsPerPixel == 8);
            std::vector<uint8_t> pixels;
            ASSERT_EQ(Convert(file, &pixels), expected.size());
            // Only the picture's bytes are compared, since the buffer may be longer.
            EXPECT_TRUE(std::string(pixels.begin(), pixels.begin() + expected.size()) == expected);
            TearDown();
        }
    }
}

// Encoded streams that leave pixels out or run off the picture or the file: what the stream sets lands where
// it belongs, the rest of the picture is black, nothing outside is touched. 4 x 2 pixels, palette red (index
// 1) and blue (index 2), index 0 white; rows as the test expects them, upper row first ('R', 'B', 'W', '.'
// black).
TEST_F(ConvertLogoBitmapTest, EncodedStreamsNeverReachOutsideThePicture) {
    // First row traced: 04 01 paints 4 red on the lower row, which is stored first; 00 00 ends the
    // line; 02 02 paints two blue and 02 00 two white on the upper row; 00 01 ends the picture,
    // giving BBWWRRRR.
    const struct {
        const char* name;
        uint32_t compression;
        std::string stream;
        const char* expected;  // 8 pixels, upper row first
    } rows[] = {
        {"runs, line end, picture end", 1, std::string("\x04\x01\0\0\x02\x02\x02\x00\0\1", 10), "BBWWRRRR"},
        {"run longer than its row is cut at the row's end", 1, std::string("\x09\x01\0\1", 4), "....RRRR"},
        {"delta past the right edge and over the top", 1,
         std::string("\x01\x02\0\x02\x09\x00\x02\x01\0\x02\x00\x05\x03\x01", 14), "....B..."},
        {"literal pixels padded to a 16-bit boundary", 1, std::string("\0\x03\x01\x02\x01\0\x01\x02\0\1", 10),
         "....RBRB"},
        {"stream ends inside a literal", 1, std::string("\0\x04\x02\x01", 4), "....BR.."},
        {"stream ends without a picture end", 1, std::string("\x02\x02", 2), "....BB.."},
        {"RLE4 run of alternating halves", 2, std::string("\x04\x12\0\0\x03\x20\0\1", 8), "BWB.RBRB"},
        {"RLE4 literal", 2, std::string("\0\x03\x21\x00\0\1", 6), "....BRW."},
    };
    StartTerminal(4, 2, 16);
    // Entry 0 is white, entry 1 (bytes 00 00 FF) red and entry 2 (FF 00 00) blue.
    const std::string palette =
        std::string("\xFF\xFF\xFF\0", 4) + std::string("\0\0\xFF\0", 4) + std::string("\xFF\0\0\0", 4);
    // Delta row traced: 01 02 paints one blue; 00 02 09 00 moves 9 right, off the row, so run 02
    // 01 paints nothing; 00 02 00 05 moves 5 rows up, past the top, so 03 01 paints nothing. RLE4
    // run 04 12 alternates pixels 1 and 2 to give RBRB.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each compression needs its own depth: 8 bits for RLE8 and 4 for RLE4.
        const uint16_t depth = row.compression == 1 ? 8 : 4;
        // Data offset 66 = 54 + 3 * 4; the image size is the stream's length and the file size
        // field is left 0.
        std::string file =
            BitmapHeader(4, 2, depth, 66, uint32_t(row.stream.size()), 3, 0) + palette + row.stream;
        logo_test::PutLe(file, 30, row.compression, 4);
        std::vector<uint8_t> pixels;
        // 4x2 pixels at 16 bits give 16 bytes, whatever the stream set.
        ASSERT_EQ(Convert(file, &pixels), 16u);
        std::string shown;
        for (size_t i = 0; i < 8; ++i) {
            // Maps each 5-6-5 word back to a letter; '?' marks any colour the palette can't give.
            switch (pixels[2 * i] | pixels[2 * i + 1] << 8) {
                case 0xF800:
                    shown += 'R';
                    break;
                case 0x001F:
                    shown += 'B';
                    break;
                case 0xFFFF:
                    shown += 'W';
                    break;
                case 0:
                    shown += '.';
                    break;
                default:
                    shown += '?';
                    break;
            }
        }
        EXPECT_EQ(shown, row.expected);
        // Every buffer byte past the picture's 16 must still be 0.
        EXPECT_TRUE(std::all_of(pixels.begin() + 16, pixels.end(), [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
