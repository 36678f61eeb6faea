// Logo files that the tests write: Windows bitmaps of a given size and depth, and zip archives made with the
// zip tool.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace logo_test {

struct Rgb {
    uint8_t red, green, blue;
};

// The colour of pixel (x, y) of a test picture, y counted from the top: every pixel differs from its
// neighbours, so a flipped or shifted row shows.
inline Rgb PictureColour(int x, int y) {
    return Rgb{static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 53 + 7),
               static_cast<uint8_t>(255 - x * 13 - y * 3)};
}

inline void PutLe(std::string& bytes, size_t offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A bitmap header with the given fields; the rest of the 54 bytes as a painting program writes them.
inline std::string BitmapHeader(int32_t width, int32_t height, uint16_t depth, uint32_t dataOffset,
                                uint32_t imageSize, uint32_t colourCount, uint32_t fileSize) {
    std::string header(54, '\0');
    header[0] = 'B';
    header[1] = 'M';
    PutLe(header, 2, fileSize, 4);
    PutLe(header, 10, dataOffset, 4);
    PutLe(header, 14, 40, 4);
    PutLe(header, 18, static_cast<uint32_t>(width), 4);
    PutLe(header, 22, static_cast<uint32_t>(height), 4);
    PutLe(header, 26, 1, 2);
    PutLe(header, 28, depth, 2);
    PutLe(header, 34, imageSize, 4);
    PutLe(header, 46, colourCount, 4);
    return header;
}

// A 24-bit bitmap of PictureColour, lowest row stored first.
inline std::string TrueColourBitmap(int width, int height) {
    std::string data;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            Rgb c = PictureColour(x, y);
            data += static_cast<char>(c.blue);
            data += static_cast<char>(c.green);
            data += static_cast<char>(c.red);
        }
    }
    return BitmapHeader(width, height, 24, 54, 0, 0, static_cast<uint32_t>(54 + data.size())) + data;
}

// An 8-bit bitmap whose palette holds PictureColour of every pixel in turn (at most 256 pixels), or, for a
// larger picture, a grey scale with index (x + y) % 256. `colourCountField` false leaves the colour count 0,
// so the count follows from the pixel data offset.
inline std::string PaletteBitmap(int width, int height, bool colourCountField = true) {
    const bool ownColours = width * height <= 256;
    const int entries = ownColours ? width * height : 256;
    std::string palette;
    for (int i = 0; i < entries; ++i) {
        Rgb c = ownColours ? PictureColour(i % width, i / width)
                           : Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        palette += static_cast<char>(c.blue);
        palette += static_cast<char>(c.green);
        palette += static_cast<char>(c.red);
        palette += '\0';
    }
    std::string indices;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            indices += static_cast<char>(ownColours ? y * width + x : (x + y) % 256);
    }
    const auto offset = static_cast<uint32_t>(54 + palette.size());
    return BitmapHeader(width, height, 8, offset, 0, colourCountField ? entries : 0,
                        static_cast<uint32_t>(offset + indices.size())) +
           palette + indices;
}

inline uint32_t FieldOf(const std::string& file, size_t offset, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= uint32_t{static_cast<uint8_t>(file[offset + i])} << (8 * i);
    return value;
}

// The same picture with its rows stored from the top down and a negative height.
inline std::string TopDown(const std::string& file) {
    const uint32_t offset = FieldOf(file, 10, 4);
    const auto height = static_cast<int32_t>(FieldOf(file, 22, 4));
    const size_t stride = (FieldOf(file, 18, 4) * FieldOf(file, 28, 2) + 31) / 32 * 4;
    std::string flipped = file.substr(0, offset);
    for (int32_t row = height - 1; row >= 0; --row) flipped += file.substr(offset + row * stride, stride);
    PutLe(flipped, 22, static_cast<uint32_t>(-height), 4);
    return flipped;
}

// The colour that PaletteBitmap gives pixel (x, y).
inline Rgb PaletteColour(int width, int height, int x, int y) {
    if (width * height <= 256) return PictureColour(x, y);
    auto grey = static_cast<uint8_t>((x + y) % 256);
    return Rgb{grey, grey, grey};
}

// The pixels a picture gives on a 16-bit display, computed here from the colours the test gave it.
inline std::string Expected565(int width, int height, Rgb (*colour)(int x, int y), size_t bufferBytes) {
    std::string bytes(bufferBytes, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb c = colour(x, y);
            uint16_t value = static_cast<uint16_t>((c.red & 0xF8) << 8 | (c.green & 0xFC) << 3 | c.blue >> 3);
            size_t at = size_t(y * width + x) * 2;
            bytes[at] = static_cast<char>(value & 0xFF);
            bytes[at + 1] = static_cast<char>(value >> 8);
        }
    }
    return bytes;
}

// A picture that differs from PictureColour, to tell two candidates apart.
inline Rgb OtherColour(int x, int y) {
    return Rgb{static_cast<uint8_t>(200 - x), static_cast<uint8_t>(y * 9), 77};
}

inline std::string OtherBitmap(int width, int height) {
    std::string data;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            Rgb c = OtherColour(x, y);
            data += {static_cast<char>(c.blue), static_cast<char>(c.green), static_cast<char>(c.red)};
        }
    }
    return BitmapHeader(width, height, 24, 54, 0, 0, uint32_t(54 + data.size())) + data;
}

inline void WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Zips the files of `folder` named in `items` into `archive` with the zip tool, encrypted with `password`
// (none when empty), with further zip tool `options`. Folder parts of the item names are kept.
inline void MakeZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const std::vector<std::string>& items, const std::string& password,
                    const std::string& options = "") {
    std::filesystem::create_directories(archive.parent_path());
    std::string command = "cd '" + folder.string() + "' && zip -q " + options + " ";
    if (!password.empty()) command += "-P '" + password + "' ";
    command += "'" + archive.string() + "'";
    for (const std::string& item : items) command += " '" + item + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

constexpr char kArchivePassword[] = "VQpakArchive4827";

// What a shell command prints on its standard output; `status` receives its exit status.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    int result = ::pclose(pipe);
    if (status) *status = result;
    return out;
}

// Makes `path` with ImageMagick's convert from `arguments`, written in `format` ("BMP3:" for the 40-byte
// header, "BMP:" for the newer ones).
inline void ConvertTo(const std::string& arguments, const std::string& format,
                      const std::filesystem::path& path) {
    int status = -1;
    CommandOutput("convert " + arguments + " '" + format + path.string() + "'", &status);
    ASSERT_EQ(status, 0) << arguments;
}

// The picture as ImageMagick decodes it: red, green and blue bytes a pixel, upper row first.
inline std::string ToolRgb(const std::filesystem::path& path) {
    return CommandOutput("convert '" + path.string() + "' -depth 8 rgb:-");
}

// Tool pixels in a display's format: 3-3-2 bytes or 5-6-5 little-endian words, as the display stores them.
inline std::string DisplayPixels(const std::string& rgb, bool eightBit) {
    std::string out;
    for (size_t at = 0; at + 2 < rgb.size(); at += 3) {
        auto red = static_cast<uint8_t>(rgb[at]), green = static_cast<uint8_t>(rgb[at + 1]),
             blue = static_cast<uint8_t>(rgb[at + 2]);
        if (eightBit) {
            out += static_cast<char>((red & 0xE0) | (green & 0xE0) >> 3 | blue >> 6);
        } else {
            auto value = static_cast<uint16_t>((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
            out += {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
        }
    }
    return out;
}

// A fresh simulated terminal for each test with a display of the given size and depth; its state folder and
// stick are host folders of the test.
class LogoTerminal : public ::testing::Test {
  protected:
    void StartTerminal(int width, int height, int bitsPerPixel) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrim_logo_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "stick");
        ::setenv("KVRIM_STATE", (root_ / "state").c_str(), 1);
        ::setenv("KVRIM_STICK", (root_ / "stick").c_str(), 1);
        std::string display = "display.width=" + std::to_string(width) +
                              ";display.height=" + std::to_string(height) +
                              ";display.bpp=" + std::to_string(bitsPerPixel);
        ::setenv("KVRIM_SET", display.c_str(), 1);
        ce::ResetTerminal();
        ce::SetTimeScale(0.001);
    }

    void TearDown() override {
        ::unsetenv("KVRIM_SET");
        // No logo written by the worker library may reach another part of the flash.
        if (!root_.empty()) {
            EXPECT_EQ(ReadHostFile(root_ / "state" / "events.log").find("flash-fault"), std::string::npos);
        }
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
        root_.clear();
    }

    std::filesystem::path Stick() const { return root_ / "stick"; }
    std::filesystem::path TerminalRoot() const { return root_ / "state" / "fs"; }

    std::filesystem::path root_;
};

}  // namespace logo_test
