// Conversion of logo bitmaps into the display's pixel format, and the bitmaps that are refused.
#include "installer/logo_bitmap.h"

#include <gtest/gtest.h>

#include "logo_files.h"

namespace {

using logo_test::BitmapHeader;
using logo_test::PaletteBitmap;
using logo_test::Rgb;
using logo_test::TrueColourBitmap;

uint16_t Rgb565(Rgb c) {
    return static_cast<uint16_t>((c.red >> 3) << 11 | (c.green >> 2) << 5 | (c.blue >> 3));
}
uint8_t Rgb332(Rgb c) {
    return static_cast<uint8_t>((c.red >> 5) << 5 | (c.green >> 5) << 2 | (c.blue >> 6));
}

class ConvertLogoBitmapTest : public logo_test::LogoTerminal {
  protected:
    // Writes `bytes` as a file of the stick and converts it.
    size_t Convert(const std::string& bytes, std::vector<uint8_t>* pixels) {
        logo_test::WriteHostFile(Stick() / "logo.bmp", bytes);
        return installer::ConvertLogoBitmap("\\Harddisk\\logo.bmp", pixels);
    }
};

TEST_F(ConvertLogoBitmapTest, KnownColoursOfBothFormats) {
    const struct {
        Rgb colour;
        uint16_t rgb565;
        uint8_t rgb332;
    } rows[] = {
        {{0xFF, 0x00, 0x00}, 0xF800, 0xE0}, {{0x00, 0xFF, 0x00}, 0x07E0, 0x1C},
        {{0x00, 0x00, 0xFF}, 0x001F, 0x03}, {{0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFF},
        {{0x12, 0x34, 0x56}, 0x11AA, 0x05}, {{0x07, 0x03, 0x07}, 0x0000, 0x00},
    };
    for (int bitsPerPixel : {16, 8}) {
        StartTerminal(4, 1, bitsPerPixel);
        for (const auto& row : rows) {
            std::string pixel = {static_cast<char>(row.colour.blue), static_cast<char>(row.colour.green),
                                 static_cast<char>(row.colour.red)};
            std::string data;
            for (int i = 0; i < 4; ++i) data += pixel;
            std::vector<uint8_t> pixels;
            ASSERT_EQ(Convert(BitmapHeader(4, 1, 24, 54, 0, 0, 66) + data, &pixels),
                      bitsPerPixel == 8 ? 4u : 8u);
            if (bitsPerPixel == 8) {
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
        std::string file = row.palette ? PaletteBitmap(row.width, row.height, row.colourCountField)
                                       : TrueColourBitmap(row.width, row.height);
        const size_t bytesPerPixel = row.bitsPerPixel == 8 ? 1 : 2;
        ASSERT_EQ(Convert(file, &pixels), size_t(row.width * row.height) * bytesPerPixel);
        ASSERT_GE(pixels.size(), size_t(row.width * row.height * 2));
        for (int y = 0; y < row.height; ++y) {
            for (int x = 0; x < row.width; ++x) {
                Rgb c = row.palette ? logo_test::PaletteColour(row.width, row.height, x, y)
                                    : logo_test::PictureColour(x, y);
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
    StartTerminal(8, 6, 16);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Convert(TrueColourBitmap(4, 2), &pixels), 16u);
    EXPECT_GE(pixels.size(), 8u * 6u * 2u);
    EXPECT_EQ(pixels[16], 0);  // behind the picture
    EXPECT_EQ(pixels.back(), 0);
    ASSERT_EQ(Convert(TrueColourBitmap(8, 10), &pixels), 160u);
    EXPECT_GE(pixels.size(), 160u);
}

TEST_F(ConvertLogoBitmapTest, RefusesWhatItCannotConvert) {
    StartTerminal(8, 4, 16);
    const std::string trueColourData(8 * 4 * 4, '\x40');
    const struct {
        const char* name;
        std::string file;
    } rows[] = {
        {"16 bits per pixel without palette", BitmapHeader(8, 4, 16, 54, 64, 0, 118) + trueColourData},
        {"32 bits per pixel without palette", BitmapHeader(8, 4, 32, 54, 128, 0, 182) + trueColourData},
        {"shorter than the header", BitmapHeader(8, 4, 24, 54, 0, 0, 54).substr(0, 53)},
        {"empty file", ""},
        {"zero width", BitmapHeader(0, 4, 24, 54, 0, 0, 150) + trueColourData},
        {"zero height", BitmapHeader(8, 0, 24, 54, 0, 0, 150) + trueColourData},
        {"negative width", BitmapHeader(-8, 4, 24, 54, 0, 0, 150) + trueColourData},
        {"negative height (rows top down)", BitmapHeader(8, -4, 24, 54, 0, 0, 150) + trueColourData},
        {"width beyond 16 bits", BitmapHeader(0x10008, 4, 24, 54, 0, 0, 150) + trueColourData},
        {"width x height overflows 32 bits",
         BitmapHeader(0xFFFF, 0xFFFF, 24, 54, 0, 0, 150) + trueColourData},
        {"24-bit pixels missing", BitmapHeader(8, 4, 24, 54, 0, 0, 150) + trueColourData.substr(0, 95)},
        {"palette indices missing", PaletteBitmap(8, 4).substr(0, 54 + 32 * 4 + 31)},
        {"image size field smaller than the pixels",
         [] {
             std::string file = PaletteBitmap(8, 4);
             logo_test::PutLe(file, 34, 16, 4);
             return file;
         }()},
        {"palette of 4-bit indices",
         [] {
             std::string file = PaletteBitmap(8, 4);
             logo_test::PutLe(file, 28, 4, 2);
             return file;
         }()},
        {"more than 256 colours", BitmapHeader(8, 4, 16, 54, 0, 300, 150) + trueColourData},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> pixels = {1, 2, 3};
        EXPECT_EQ(Convert(row.file, &pixels), 0u) << row.name;
        EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3})) << row.name;
    }
    std::vector<uint8_t> pixels;
    EXPECT_EQ(installer::ConvertLogoBitmap("\\Harddisk\\missing.bmp", &pixels), 0u);
}

// An index beyond the palette's entries reads no colour from behind the palette.
TEST_F(ConvertLogoBitmapTest, IndexBeyondThePaletteIsBlack) {
    StartTerminal(4, 1, 16);
    std::string palette = std::string("\x00\x00\xFF\x00", 4) + std::string("\xFF\x00\x00\x00", 4);
    std::string indices = std::string("\x00\x01\x02\xFF", 4);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Convert(BitmapHeader(4, 1, 8, 62, 0, 2, 66) + palette + indices, &pixels), 8u);
    EXPECT_EQ(pixels[0] | pixels[1] << 8, 0xF800);
    EXPECT_EQ(pixels[2] | pixels[3] << 8, 0x001F);
    EXPECT_EQ(pixels[4] | pixels[5] << 8, 0);
    EXPECT_EQ(pixels[6] | pixels[7] << 8, 0);
}

TEST_F(ConvertLogoBitmapTest, HeaderFieldsAreReadAsStored) {
    StartTerminal(8, 4, 16);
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
    EXPECT_FALSE(installer::HasConvertibleSize(*header));
    EXPECT_FALSE(installer::ReadLogoBitmapHeader(u"\\Harddisk\\missing.bmp"));
}

}  // namespace
