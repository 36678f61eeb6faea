/*
 * Builds a random stick folder from a seed. It writes language and identification files derived
 * from the sample stick in drawn variants, and one to three install packages holding generated
 * firmware, hex, bitmap, batch and logo-archive files. The [command] lines are drawn from the
 * installer's command reference, so each word is valid, borderline or broken. Two mt19937_64
 * streams share the work: `random` drives the model, packages, files and lines, while `variety`
 * drives the language and identification variants, logo archives, archive words, backup folder and
 * backup package. The same seed therefore gives the same stick. GenerateStick returns the model,
 * the package names, the package that runs on its own and descriptions of the variants drawn.
 */
#include "sim/stickfuzz/stick_generator.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "hwid/hardware_info.h"
#include "installer/command_reference.h"
#include "installer/command_table.h"
#include "installer/logo_archive.h"
#include "platform/host.h"
#include "platform/text.h"
#include "sim/pkgcheck/terminal_model.h"
#include "sim/terminal/profile_text.h"

namespace fs = std::filesystem;

namespace stickfuzz {
namespace {

using Random = std::mt19937_64;

// A uniform draw from 0 to count-1; callers pass a count of at least one.
size_t Pick(Random& random, size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(random);
}
// True for `percent` of the 100 values 0..99, e.g. Chance(r, 15) is true for draws 0 to 14.
bool Chance(Random& random, int percent) { return static_cast<int>(Pick(random, 100)) < percent; }
template <typename T>
const T& PickOf(Random& random, const std::vector<T>& items) {
    return items[Pick(random, items.size())];
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Creates missing parent folders, so callers can write nested paths directly.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(Random& random, size_t size) {
    std::string bytes(size, '\0');
    // Each byte takes the low 8 bits of a 64-bit draw.
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// The value of "section.key" in the model's profile; empty when absent.
std::string ProfileValue(const std::string& model, const std::string& key) {
    // Reads and parses <ProfileFolder>/<model>.ini on every call; a missing file parses as empty
    // text, so every key is absent.
    std::string path = (fs::path(pkgcheck::ProfileFolder()) / (model + ".ini")).string();
    ce::host::ProfileValues values = ce::host::ParseProfileText(ce::host::ReadWholeFile(path).value_or(""));
    auto value = values.find(key);
    return value == values.end() ? std::string() : value->second;
}

// The model's hardware identifier in one of its forms, from the identifier table the worker uses.
std::string IdentifierOf(const std::string& model, int32_t form) {
    std::string text = ProfileValue(model, "bios.text_identifier");
    hwid::BiosText textIdentifier;
    // Without the profile key, a default BiosText is passed to the identifier table.
    if (!text.empty()) textIdentifier = ce::FromUtf8(text);
    return ce::ToUtf8(hwid::HardwareIdentifierFor(textIdentifier, form));
}

struct Display {
    int width, height, depth;
};

Display ModelDisplay(const std::string& model) {
    auto number = [&](const char* key, int fallback) {
        std::string value = ProfileValue(model, key);
        // atoi turns a non-numeric value into 0; an absent key uses the fallback of 800 by 480 at
        // 16 bits.
        return value.empty() ? fallback : std::atoi(value.c_str());
    };
    return {number("display.width", 800), number("display.height", 480), number("display.bpp", 16)};
}

// Little-endian, and only the low 16 bits of `value` are written.
void PutU16(std::string& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
void PutU32(std::string& bytes, size_t at, uint32_t value) {
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}

// A Windows bitmap: 8 bits with a palette, 24 bits, or the kinds the terminal refuses (other depths,
// compression, a cut file), written byte by byte.
std::string Bitmap(Random& random, int width, int height, int depth, uint32_t compression, bool cut) {
    // Bitmaps of up to 8 bits carry 2^depth palette entries of 4 bytes each, e.g. depth 4 gives 64
    // bytes and pixel data at offset 118.
    uint32_t paletteSize = depth <= 8 ? (1u << depth) * 4 : 0;
    // Rows are padded to 4 bytes: width 799 at 24 bits gives (19176+31)/32*4 = 2400 bytes for 2397
    // bytes of pixels.
    uint32_t rowBytes = ((static_cast<uint32_t>(width) * depth + 31) / 32) * 4;
    uint32_t pixelsAt = 54 + paletteSize;
    std::string bytes(pixelsAt, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The file header's total size and pixel offset, then the 40-byte info header: width, height,
    // one plane, depth, compression and image size. Bytes 38 to 53 stay zero.
    PutU32(bytes, 2, pixelsAt + rowBytes * height);
    PutU32(bytes, 10, pixelsAt);
    PutU32(bytes, 14, 40);
    PutU32(bytes, 18, static_cast<uint32_t>(width));
    PutU32(bytes, 22, static_cast<uint32_t>(height));
    PutU16(bytes, 26, 1);
    PutU16(bytes, 28, static_cast<uint32_t>(depth));
    PutU32(bytes, 30, compression);
    PutU32(bytes, 34, rowBytes * height);
    for (uint32_t i = 54; i < pixelsAt; ++i) bytes[i] = static_cast<char>(random());
    // Every pixel byte starts as one drawn value, and every 97th byte is redrawn, so the image is
    // not uniform.
    std::string pixels(static_cast<size_t>(rowBytes) * height, static_cast<char>(random()));
    for (size_t i = 0; i < pixels.size(); i += 97) pixels[i] = static_cast<char>(random());
    bytes += pixels;
    // Halving cuts the pixel data and, for small files, the header too.
    if (cut) bytes.resize(bytes.size() / 2);
    return bytes;
}

// Four Intel HEX data records of 16 bytes at addresses 0000, 0010, 0020 and 0030, then the
// end-of-file record, each line ending in CR LF.
std::string IntelHex(Random& random, const std::string& comment) {
    std::ostringstream out;
    if (!comment.empty()) out << comment << "\r\n";
    for (int record = 0; record < 4; ++record) {
        // Starts the checksum with the byte count 0x10 and the low address byte; the high address
        // byte and record type are 0.
        uint8_t sum = 0x10 + static_cast<uint8_t>(record * 16);
        out << ":10" << std::hex;
        char address[5];
        std::snprintf(address, sizeof address, "%04X", record * 16);
        out << address << "00";
        for (int i = 0; i < 16; ++i) {
            uint8_t byte = static_cast<uint8_t>(random());
            sum += byte;
            char text[3];
            std::snprintf(text, sizeof text, "%02X", byte);
            out << text;
        }
        char check[3];
        // The two's complement of the byte sum, e.g. a sum of 0x20 gives E0.
        std::snprintf(check, sizeof check, "%02X", static_cast<uint8_t>(-sum));
        out << check << "\r\n";
    }
    out << ":00000001FF\r\n";
    return out.str();
}

// Files a package's lines can name, written into the package folder.
struct PackageFiles {
    // Names by kind, for DrawWord to pick a fitting file; `any` holds every file that
    // WritePackageFiles wrote.
    std::vector<std::string> images, bios1, bios2, fpga, hex, bitmaps, batches, any;
    // Kept out of `any`, so only ARCHIVE words name logo archives.
    std::vector<std::string> archives;  // logo archives, named only by copy_logo_zip
};

std::string WithText(Random& random, size_t size, const std::string& text) {
    std::string bytes = RandomBytes(random, size);
    // The offset is drawn below size - text.size(), so the text always ends inside the bytes.
    if (!text.empty()) bytes.replace(Pick(random, size - text.size()), text.size(), text);
    return bytes;
}

PackageFiles WritePackageFiles(Random& random, const fs::path& folder,
                               const std::vector<std::string>& models) {
    PackageFiles files;
    auto add = [&](std::vector<std::string>& kind, const std::string& name, const std::string& bytes) {
        WriteFile(folder / name, bytes);
        kind.push_back(name);
        files.any.push_back(name);
    };
    // Two rounds, each with a drawn model. The same model drawn twice rewrites the same names, so
    // the later bytes win and the name is listed twice.
    for (int i = 0; i < 2; ++i) {
        std::string model = PickOf(random, models);
        add(files.images, "nk_" + model + ".bin",
            WithText(random, 4096 + Pick(random, 60000), IdentifierOf(model, hwid::HwTextSpaced)));
        add(files.bios2, "bios2_" + model + ".bin",
            WithText(random, 2048, IdentifierOf(model, hwid::HwTextVersion)));
    }
    // Fixed cases: an image without an identifier, an empty image, an FPGA file with and without
    // its "FPGA" start, hex files with either comment form, with none, and one with broken syntax.
    add(files.images, "nk_none.bin", RandomBytes(random, 8192));
    add(files.images, "empty.bin", "");
    add(files.bios1, "bios1.bin", RandomBytes(random, 4096));
    add(files.fpga, "fpga.bin", "FPGA" + std::string(20, '-') + "X" + RandomBytes(random, 3000));
    add(files.fpga, "fpga_bad.bin", "FPGB" + RandomBytes(random, 500));
    add(files.hex, "lpc3.hex", IntelHex(random, "Comment: KV3 LPC"));
    add(files.hex, "lpc1n.hex", IntelHex(random, "$Comment: KV1N LPC"));
    add(files.hex, "plain.hex", IntelHex(random, ""));
    add(files.hex, "broken.hex", ":10ZZ\r\nnot hex at all\r\n");
    for (int i = 0; i < 3; ++i) {
        Display display = ModelDisplay(PickOf(random, models));
        // 24 is listed twice, so it is drawn with chance 2 of 6.
        int depth = PickOf(random, std::vector<int>{8, 24, 24, 32, 16, 4});
        bool fits = Chance(random, 60);
        // A non-fitting width is the display width minus 1, 5 or 9, so 800 becomes 799, 795 or
        // 791; the height is halved.
        int width = fits ? display.width : display.width - 4 * static_cast<int>(Pick(random, 3)) - 1;
        int height = fits ? display.height : display.height / 2;
        uint32_t compression = Chance(random, 15) ? 1 : 0;
        bool cut = Chance(random, 10);
        // For example "logo0_800x480_24.bmp".
        std::string name = "logo" + std::to_string(i) + "_" + std::to_string(width) + "x" +
                           std::to_string(height) + "_" + std::to_string(depth) + ".bmp";
        add(files.bitmaps, name, Bitmap(random, width, height, depth, compression, cut));
    }
    std::string batch = "@echo off\r\nmd \\NandFlash\\extra\r\ncopy %1\\bios1.bin \\NandFlash\\extra\r\n";
    if (Chance(random, 50)) batch += "xcopy a b\r\n";
    if (Chance(random, 50)) batch += "del \\NandFlash\\extra\\*.bin\r\n";
    add(files.batches, "setup.bat", batch);
    return files;
}

// A zip archive of `items` (name, bytes), deflated or stored, encrypted with `password` unless it is empty.
void WriteZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& items,
              const std::string& password, bool deflate) {
    // If the archive cannot be created, nothing is written.
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return;
    for (const auto& [name, bytes] : items) {
        zip_fileinfo info{};
        const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
        // minizip needs the CRC before the data when it encrypts, so it is computed up front for
        // every item.
        uLong crc = crc32(0, data, static_cast<uInt>(bytes.size()));
        // Raw deflate at level 1, or stored at level 0. An item that cannot be opened is skipped.
        if (zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    deflate ? Z_DEFLATED : 0, deflate ? 1 : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, password.empty() ? nullptr : password.c_str(), crc,
                                    0) != ZIP_OK)
            continue;
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// The logo code of a model: the first byte of its BIOS's logo text, 0 when it has none.
int LogoCode(const std::string& model) {
    // The first byte is taken unsigned, e.g. "\x07..." gives 7.
    std::string text = kvsim::DecodeEscapes(ProfileValue(model, "bios.info.48"));
    return text.empty() ? 0 : static_cast<uint8_t>(text[0]);
}

// Logo archives as copy_logo_zip expects them: items named for a model's logo code and display width (or the
// fallback logo_00_WIDTH.bmp), now and then in capitals, holding bitmaps that fit that display or not; with
// the installer's password, another password, none, or cut short.
void WriteLogoArchives(Random& random, const fs::path& folder, const std::vector<std::string>& models,
                       PackageFiles& files) {
    static const std::vector<std::string> kKinds = {"logos.zip", "logos_wrong.zip", "logos_plain.zip",
                                                    "logos_cut.zip"};
    // The first archive is always logos.zip; a second draw that repeats a name already written is
    // skipped.
    size_t count = 1 + Pick(random, 2);
    for (size_t a = 0; a < count; ++a) {
        std::string name = a == 0 ? kKinds[0] : PickOf(random, kKinds);
        if (std::find(files.archives.begin(), files.archives.end(), name) != files.archives.end()) continue;
        std::vector<std::pair<std::string, std::string>> items;
        for (size_t i = 0, itemCount = 1 + Pick(random, 2); i < itemCount; ++i) {
            std::string model = PickOf(random, models);
            Display display = ModelDisplay(model);
            char item[32];
            // For example, logo code 7 on an 800-pixel display gives "logo_07_800.bmp"; code 0
            // gives the fallback name.
            std::snprintf(item, sizeof item, "logo_%02d_%03d.bmp", Chance(random, 70) ? LogoCode(model) : 0,
                          display.width);
            std::string itemName = item;
            if (Chance(random, 20))
                for (char& c : itemName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            bool fits = Chance(random, 75);
            int depth = PickOf(random, std::vector<int>{8, 8, 24, 16});
            items.emplace_back(itemName, Bitmap(random, fits ? display.width : display.width / 2,
                                                fits ? display.height : display.height / 2, depth, 0, false));
        }
        std::string password = installer::kLogoArchivePassword;
        if (name == "logos_wrong.zip") password = "another password";
        if (name == "logos_plain.zip") password.clear();
        WriteZip(folder / name, items, password, Chance(random, 80));
        // Truncated after writing, so the archive's central directory is lost.
        if (name == "logos_cut.zip") fs::resize_file(folder / name, fs::file_size(folder / name) / 2);
        files.archives.push_back(name);
    }
}

// A word of a line: the reference says what the word is; the draw picks a valid, borderline or broken one.
std::string DrawWord(Random& random, Random& variety, const installer::CommandReference& reference,
                     size_t index, const PackageFiles& files, const std::vector<std::string>& models) {
    // Broken words: a file that is not there, a word of 998 to 1001 characters, the text
    // "Optional", or printf-style specifiers.
    bool broken = Chance(random, 12);
    if (broken) {
        switch (Pick(random, 4)) {
            case 0:
                return "missing_" + std::to_string(Pick(random, 9)) + ".bin";
            case 1:
                return std::string(998 + Pick(random, 4), 'w');
            case 2:
                return "Optional";
            default:
                return "%s%d";
        }
    }
    if (reference.optionToken == index) {
        std::string options = reference.options;
        std::vector<std::string> choices;
        // Splits at '|' and keeps empty pieces: "a|b" gives "a" and "b", "a|" gives "a" and "",
        // and an empty text gives one empty choice.
        for (size_t at = 0; at <= options.size();) {
            size_t bar = std::min(options.find('|', at), options.size());
            choices.push_back(options.substr(at, bar - at));
            at = bar + 1;
        }
        return PickOf(random, choices);
    }
    // Bit `index` of fileTokens marks a word that names a file.
    if (reference.fileTokens & (1u << index)) {
        std::string word(reference.word);
        if (word == "update_arm7") return PickOf(random, files.hex);
        if (word == "update_fpga") return PickOf(random, files.fpga);
        if (word == "update_bios")
            return index == 1 ? PickOf(random, files.bios1) : PickOf(random, files.bios2);
        if (word == "update_wince") return PickOf(random, files.images);
        if (word == "call" || word == "callbat") return Chance(random, 80) ? files.batches[0] : "absent.exe";
        return PickOf(random, files.any);
    }
    std::string usage(reference.usage);
    std::istringstream parts(usage);
    std::string part;
    // Reads usage words until the word at position `index` (word 0 is the first); a usage with
    // fewer words leaves the last one it read.
    for (size_t i = 0; i <= index && parts >> part;) ++i;
    // The tests run in order and the first substring that matches wins.
    if (part.find("HWNAME") != std::string::npos)
        return IdentifierOf(PickOf(random, models), hwid::HwTextUnderscore);
    if (part.find("SOURCE") != std::string::npos)
        return Chance(random, 70) ? PickOf(random, files.any) : "\\Harddisk\\Terminal\\language.ini";
    if (part.find("TARGET") != std::string::npos)
        return PickOf(random, std::vector<std::string>{"\\NandFlash\\config\\a.ini", "\\NandFlash\\logo.bmp",
                                                       "\\NandFlash\\deep\\er\\b.bin", "\\Windows\\c.dat"});
    if (part.find("PATH") != std::string::npos)
        return PickOf(random, std::vector<std::string>{"\\NandFlash\\*.bmp", "\\NandFlash\\config",
                                                       "\\NandFlash\\*", "\\NandFlash\\deep\\*.bin"});
    if (part.find("FOLDER") != std::string::npos) return Chance(random, 70) ? "Saved" : "ARTIKEL";
    if (part.find("backup") != std::string::npos) return Chance(random, 50) ? "backup" : "restore";
    if (part.find("FILE") != std::string::npos) return PickOf(random, files.bitmaps);
    if (part.find("deleteafterrestore") != std::string::npos) return "deleteafterrestore";
    if (part.find("v4_") != std::string::npos) return Chance(random, 50) ? "v4_8_1" : "v4_9";
    // Drawn before the ARCHIVE test, so the main stream takes the same draws whether or not an
    // archive is chosen from `variety`.
    std::string number = std::to_string(Pick(random, 3));
    if (part.find("ARCHIVE") != std::string::npos && !files.archives.empty() && Chance(variety, 90))
        return PickOf(variety, files.archives);
    return number;
}

std::string DrawLine(Random& random, Random& variety, const PackageFiles& files,
                     const std::vector<std::string>& models) {
    // Built once on first use.
    static const std::vector<installer::CommandWord> words = installer::CommandWords();
    // Lines that are not commands: a comment, an empty line, a word in capitals, or a single tab.
    if (Chance(random, 5))
        return PickOf(random, std::vector<std::string>{"; a comment", "", "Copy a b", "\t"});
    std::string word = PickOf(random, words).word;
    // The result is used without a null check, so every listed word needs a reference.
    const installer::CommandReference* reference = installer::FindCommandReference(word);
    std::string line = word;
    // Drawn counts: all words up to lastRead; in 15 percent, one short of required (0 when none
    // are required); otherwise in 25 percent exactly required. In 5 percent, 11 words override the
    // count.
    size_t count = reference->lastRead;
    if (Chance(random, 15))
        count = reference->required ? reference->required - 1 : 0;  // a word missing
    else if (Chance(random, 25))
        count = reference->required;
    if (Chance(random, 5)) count = 11;  // more words than a line holds
    for (size_t index = 1; index <= count; ++index) {
        line += Chance(random, 5) ? "\t" : " ";
        line += DrawWord(random, variety, *reference,
                         std::min(index, reference->lastRead ? reference->lastRead : 1), files, models);
    }
    if (Chance(random, 5)) line += "   ";
    return line;
}

// The example stick's language file with every text replaced by its marker and the original's placeholders.
std::string MarkerLanguageFile() {
    std::ifstream in(fs::path(ce::host::SampleStickFolder()) / "Terminal" / "language.ini", std::ios::binary);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        // Only "text_" keys that have a '=' are rewritten; every other line is copied as it
        // stands.
        if (line.rfind("text_", 0) != 0 || equals == std::string::npos) {
            out += line + "\n";
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string marker = "{" + key + "}";
        // Each '%' after the '=' adds itself and the next character, and the scan skips that
        // character. For example "text_copy=Copy %s of %d" becomes "text_copy={text_copy} %s %d".
        for (size_t at = line.find('%', equals); at != std::string::npos && at + 1 < line.size();
             at = line.find('%', at + 2))
            marker += std::string(" %") + line[at + 1];
        out += key + "=" + marker + "\n";
    }
    return out;
}

// UTF-16 little-endian with its byte order mark, one unit per byte of the 8-bit text.
std::string Utf16WithMark(const std::string& text) {
    std::string wide = "\xFF\xFE";
    // Each byte becomes one little-endian unit with a zero high byte, so bytes from 0x80 up become
    // Latin-1 code points.
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The language file in one of its variants: the marker file as it is, without some texts, with CR LF line
// ends, with a UTF-8 byte order mark, as UTF-16, or none at all. A stick for a model whose user is asked for
// the test keys (`asksKeys`) keeps the prompt: without it only a person who knows the keys goes on.
void WriteLanguageFile(Random& random, const fs::path& stick, bool asksKeys,
                       std::vector<std::string>& variants) {
    const fs::path path = stick / "Terminal" / "language.ini";
    std::string text = MarkerLanguageFile();
    // The bands are: 0 to 71 as is, 72 to 79 without some texts, 80 to 84 CR LF, 85 to 89 a UTF-8
    // mark, 90 to 94 UTF-16, and 95 to 99 no file. When asksKeys is set, 90 to 99 also give CR LF.
    size_t kind = Pick(random, 100);
    if (kind < 72) return WriteFile(path, text);
    if (kind < 80) {
        std::istringstream lines(text);
        std::string kept, dropped;
        for (std::string line; std::getline(lines, line);) {
            bool prompt = line.rfind("text_press_key=", 0) == 0;
            // Each text is dropped with chance 8 percent, except the key prompt when asksKeys is
            // set.
            bool drop = line.rfind("text_", 0) == 0 && Chance(random, 8) && !(prompt && asksKeys);
            (drop ? dropped : kept) += line + "\n";
        }
        variants.push_back("language file without " +
                           std::to_string(std::count(dropped.begin(), dropped.end(), '\n')) + " texts");
        return WriteFile(path, kept);
    }
    if (kind < 85 || (kind >= 90 && asksKeys))
        return variants.push_back("language file with CR LF"), WriteFile(path, WithCrLf(text));
    if (kind < 90)
        return variants.push_back("language file with a UTF-8 mark"), WriteFile(path, "\xEF\xBB\xBF" + text);
    if (kind < 95) return variants.push_back("language file in UTF-16"), WriteFile(path, Utf16WithMark(text));
    variants.push_back("no language file");
}

// Replaces the value of `key=` in an identification file's text.
std::string WithValue(const std::string& text, const std::string& key, const std::string& value) {
    // The key must follow a newline, so a key on the very first line is not matched; the text is
    // unchanged when the key is missing.
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return text;
    // The value starts past the newline, the key and the '='. With "\nTerminalID=KV3\n" and an
    // empty value, the result is "\nTerminalID=\n".
    size_t start = at + key.size() + 2, end = text.find('\n', start);
    return text.substr(0, start) + value + text.substr(end);
}

// The example's identification files, and now and then one variant of the file meant for the run's model (or
// of any file when the model has none): left out, in UTF-16 or with a UTF-8 mark before its first section, a
// TerminalID that no model has, empty TerminalIDs in every file, or a copy under another name.
void WriteIdentificationFiles(Random& random, const fs::path& stick, const std::string& model,
                              std::vector<std::string>& variants) {
    fs::path source = fs::path(ce::host::SampleStickFolder()) / "Terminal";
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        if (entry.path().extension() == ".inf")
            files[entry.path().filename().string()] = ce::host::ReadWholeFile(entry.path()).value_or("");
    }
    std::string own = model + ".inf";
    // When the model has no file of its own, a random sample file takes its place; this relies on
    // the sample folder holding at least one .inf.
    if (!files.count(own)) {
        auto any = files.begin();
        std::advance(any, Pick(random, files.size()));
        own = any->first;
    }
    // The bands are: below 60 unchanged, 60 to 66 left out, 67 to 73 UTF-16, 74 to 79 a UTF-8
    // mark, 80 to 86 an unknown TerminalID, 87 to 93 empty TerminalIDs, and 94 to 99 a copy.
    size_t kind = Pick(random, 100);
    std::string& text = files[own];
    if (kind < 60) {
    } else if (kind < 67) {
        files.erase(own);
        variants.push_back("identification file " + own + " left out");
    } else if (kind < 74) {
        text = Utf16WithMark(text);
        variants.push_back("identification file " + own + " in UTF-16");
    } else if (kind < 80) {
        // Whatever comes before the first section header is replaced by the mark.
        text = "\xEF\xBB\xBF" + text.substr(text.find('['));
        variants.push_back("identification file " + own + " with a UTF-8 mark");
    } else if (kind < 87) {
        text = WithValue(text, "TerminalID", "KV_RIM_9 XX");
        variants.push_back("identification file " + own + " for no model");
    } else if (kind < 94) {
        for (auto& [name, bytes] : files) bytes = WithValue(bytes, "TerminalID", "");
        variants.push_back("empty TerminalID in every identification file");
    } else {
        files["Copy_" + own] = text;
        variants.push_back("identification file " + own + " twice");
    }
    // Only the sample's .inf files are written, under stick/Terminal.
    for (const auto& [name, bytes] : files) WriteFile(stick / "Terminal" / name, bytes);
}

// A backup folder in the layout the backup writes, with a service file whose GPS driver the restore renames.
void WriteBackupFolder(Random& random, const fs::path& folder) {
    // The names differ in letter case, as in "GPS_STD.drv" and "gps_std.drv".
    static const std::vector<std::string> kDrivers = {"GPS_Z40.drv", "GPS_STD.drv", "GPS_Norvane.drv",
                                                      "gps_std.drv", "GPS_Other.drv"};
    const fs::path config = folder / "config";
    WriteFile(config / "terminal.dat", RandomBytes(random, 64));
    WriteFile(config / "svc" / "service.ini",
              "[PLUGIN]\r\nSERIALINTERFACE.DLL=1\r\n[Driver]\r\napp_gpsdiagnostic=" +
                  PickOf(random, kDrivers) + "\r\n");
    WriteFile(config / "tecu" / "DeviceSettings.ini", Utf16WithMark("[SECTION_TECU]\r\nACTIVE_TECU=T1\r\n"));
    WriteFile(config / "tecu" / "language" / "de.txt", "Sprache\r\n");
    // Each service file is written with chance 80 percent, so restores meet partial folders.
    for (const char* file : {"diag/Diagnostic.ini", "gps/gps.ini", "fp/fp.ini", "tm/Taskmanager.ini",
                             "si/si.ini", "fsvr/FileServer.ini"})
        if (Chance(random, 80))
            WriteFile(config / file, "[s]\r\nkey=" + std::to_string(Pick(random, 99)) + "\r\n");
    if (Chance(random, 70)) {
        WriteFile(config / "wpc" / "config.dat", RandomBytes(random, 32));
        WriteFile(config / "wpc" / "profiles.db", RandomBytes(random, 32));
    }
}

// A backup package: install_backup_restore.ini whose [command] lines back up and restore the terminal's
// configuration with the words those commands take (and now and then a line of any other command).
void WriteBackupPackage(Random& random, const fs::path& folder, const std::vector<std::string>& models) {
    // GenerateStick creates only Saved, so "ARTIKEL" and "Nothing" name folders that the stick
    // does not hold.
    static const std::vector<std::string> kFolders = {"Saved", "Saved", "ARTIKEL", "Nothing"};
    static const std::vector<std::string> kLayouts = {"v4_8_1", "v4_9", "current", ""};
    PackageFiles files = WritePackageFiles(random, folder, models);
    std::string text = "[global]\r\nListEntryBackup=Backup\r\n";
    if (Chance(random, 80)) text += "ListEntryRestore=Restore\r\n";
    text += "\r\n[command]\r\n";
    for (size_t l = 0, count = 1 + Pick(random, 4); l < count; ++l) {
        std::string deletion = Chance(random, 40) ? "deleteafterrestore" : "nodelete";
        switch (Pick(random, 4)) {
            case 0:
                // An empty layout leaves a trailing space after the deletion word.
                text += "backup_restore_data_kvrim " + PickOf(random, kFolders) + " restore " + deletion +
                        " " + PickOf(random, kLayouts);
                break;
            case 1:
                text += "backup_restore_intern " + PickOf(random, kFolders) + " backup";
                break;
            case 2:
                text += "backup_restore_intern " + PickOf(random, kFolders) + " restore " + deletion + " " +
                        PickOf(random, kLayouts);
                break;
            default:
                // Passes the same stream twice, so lines here draw their archive words from it
                // too.
                text += DrawLine(random, random, files, models);
        }
        text += "\r\n";
    }
    WriteFile(folder / "install_backup_restore.ini", text);
}

}  // namespace

GeneratedStick GenerateStick(uint64_t seed, const std::string& stickDir,
                             const std::vector<std::string>& models) {
    Random random(seed);
    // New kinds of files are drawn from a stream of their own, so that the main stream makes the same lines
    // and files from a seed as before they came.
    Random variety(seed ^ 0x9E3779B97F4A7C15ULL);
    fs::path stick(stickDir);
    // Throws when the old stick cannot be removed.
    fs::remove_all(stick);
    fs::create_directories(stick / "Terminal");
    GeneratedStick generated;
    generated.seed = seed;
    generated.model = PickOf(random, models);
    // Decided from the sample stick, before any identification variant, so a stick whose own .inf
    // is left out still keeps the prompt.
    const bool asksKeys =
        fs::exists(fs::path(ce::host::SampleStickFolder()) / "Terminal" / (generated.model + ".inf"));
    WriteLanguageFile(variety, stick, asksKeys, generated.variants);
    WriteIdentificationFiles(variety, stick, generated.model, generated.variants);
    std::vector<std::string> allModels = pkgcheck::AllModelNames();
    // One to three packages, Install_P0 to Install_P2.
    size_t packageCount = 1 + Pick(random, 3);
    for (size_t p = 0; p < packageCount; ++p) {
        std::string name = "Install_P" + std::to_string(p);
        fs::path folder = stick / name;
        // Package files and lines draw from all models, not only from `models`; `models` only
        // chooses the stick's model.
        PackageFiles files = WritePackageFiles(random, folder, allModels);
        WriteLogoArchives(variety, folder, allModels, files);
        std::string text = "[global]\r\nListEntry=Package " + std::to_string(p) + "\r\n\r\n[command]\r\n";
        // One to eight lines.
        size_t lineCount = 1 + Pick(random, 8);
        for (size_t l = 0; l < lineCount; ++l) text += DrawLine(random, variety, files, allModels) + "\r\n";
        WriteFile(folder / "install.ini", text);
        generated.packages.push_back(name);
    }
    fs::create_directories(stick / "Saved" / "Windows");
    // Saved/Windows/settings.ini is always written; the fuller backup layout is added in 70
    // percent of sticks.
    WriteFile(stick / "Saved" / "Windows" / "settings.ini", "[s]\r\na=1\r\n");
    if (Chance(variety, 70)) WriteBackupFolder(variety, stick / "Saved");
    // Picked among the Install_P packages before the backup package exists; a backup package, when
    // drawn, becomes the auto package half the time.
    generated.autoPackage = PickOf(random, generated.packages);
    if (Chance(variety, 35)) {
        WriteBackupPackage(variety, stick / "Install_Backup", allModels);
        generated.packages.push_back("Install_Backup");
        if (Chance(variety, 50)) generated.autoPackage = "Install_Backup";
    }
    return generated;
}

}  // namespace stickfuzz
