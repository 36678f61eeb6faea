#include "sim/stickfuzz/stick_generator.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "hwid/hardware_info.h"
#include "installer/command_reference.h"
#include "installer/command_table.h"
#include "platform/text.h"
#include "sim/pkgcheck/terminal_model.h"

namespace fs = std::filesystem;

namespace stickfuzz {
namespace {

using Random = std::mt19937_64;

size_t Pick(Random& random, size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(random);
}
bool Chance(Random& random, int percent) { return static_cast<int>(Pick(random, 100)) < percent; }
template <typename T>
const T& PickOf(Random& random, const std::vector<T>& items) {
    return items[Pick(random, items.size())];
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(Random& random, size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// The value of `key=` in a profile's ini text; empty when absent.
std::string ProfileValue(const std::string& model, const std::string& key) {
    std::ifstream in(fs::path(pkgcheck::ProfileFolder()) / (model + ".ini"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            return value;
        }
    }
    return {};
}

// The model's hardware identifier in one of its forms, from the identifier table the worker uses.
std::string IdentifierOf(const std::string& model, int32_t form) {
    std::string text = ProfileValue(model, "text_identifier");
    hwid::BiosText textIdentifier;
    if (!text.empty()) textIdentifier = ce::FromUtf8(text);
    return ce::ToUtf8(hwid::HardwareIdentifierFor(textIdentifier, form));
}

struct Display {
    int width, height, depth;
};

Display ModelDisplay(const std::string& model) {
    auto number = [&](const char* key, int fallback) {
        std::string value = ProfileValue(model, key);
        return value.empty() ? fallback : std::atoi(value.c_str());
    };
    return {number("width", 800), number("height", 480), number("depth", 16)};
}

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
    uint32_t paletteSize = depth <= 8 ? (1u << depth) * 4 : 0;
    uint32_t rowBytes = ((static_cast<uint32_t>(width) * depth + 31) / 32) * 4;
    uint32_t pixelsAt = 54 + paletteSize;
    std::string bytes(pixelsAt, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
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
    std::string pixels(static_cast<size_t>(rowBytes) * height, static_cast<char>(random()));
    for (size_t i = 0; i < pixels.size(); i += 97) pixels[i] = static_cast<char>(random());
    bytes += pixels;
    if (cut) bytes.resize(bytes.size() / 2);
    return bytes;
}

std::string IntelHex(Random& random, const std::string& comment) {
    std::ostringstream out;
    if (!comment.empty()) out << comment << "\r\n";
    for (int record = 0; record < 4; ++record) {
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
        std::snprintf(check, sizeof check, "%02X", static_cast<uint8_t>(-sum));
        out << check << "\r\n";
    }
    out << ":00000001FF\r\n";
    return out.str();
}

// Files a package's lines can name, written into the package folder.
struct PackageFiles {
    std::vector<std::string> images, bios1, bios2, fpga, hex, bitmaps, batches, any;
};

std::string WithText(Random& random, size_t size, const std::string& text) {
    std::string bytes = RandomBytes(random, size);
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
    for (int i = 0; i < 2; ++i) {
        std::string model = PickOf(random, models);
        add(files.images, "nk_" + model + ".bin",
            WithText(random, 4096 + Pick(random, 60000), IdentifierOf(model, hwid::HwTextSpaced)));
        add(files.bios2, "bios2_" + model + ".bin",
            WithText(random, 2048, IdentifierOf(model, hwid::HwTextVersion)));
    }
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
        int depth = PickOf(random, std::vector<int>{8, 24, 24, 32, 16, 4});
        bool fits = Chance(random, 60);
        int width = fits ? display.width : display.width - 4 * static_cast<int>(Pick(random, 3)) - 1;
        int height = fits ? display.height : display.height / 2;
        uint32_t compression = Chance(random, 15) ? 1 : 0;
        bool cut = Chance(random, 10);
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

// A word of a line: the reference says what the word is; the draw picks a valid, borderline or broken one.
std::string DrawWord(Random& random, const installer::CommandReference& reference, size_t index,
                     const PackageFiles& files, const std::vector<std::string>& models) {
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
        for (size_t at = 0; at <= options.size();) {
            size_t bar = std::min(options.find('|', at), options.size());
            choices.push_back(options.substr(at, bar - at));
            at = bar + 1;
        }
        return PickOf(random, choices);
    }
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
    for (size_t i = 0; i <= index && parts >> part;) ++i;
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
    return std::to_string(Pick(random, 3));
}

std::string DrawLine(Random& random, const PackageFiles& files, const std::vector<std::string>& models) {
    static const std::vector<installer::CommandWord> words = installer::CommandWords();
    if (Chance(random, 5))
        return PickOf(random, std::vector<std::string>{"; a comment", "", "Copy a b", "\t"});
    std::string word = PickOf(random, words).word;
    const installer::CommandReference* reference = installer::FindCommandReference(word);
    std::string line = word;
    size_t count = reference->lastRead;
    if (Chance(random, 15))
        count = reference->required ? reference->required - 1 : 0;  // a word missing
    else if (Chance(random, 25))
        count = reference->required;
    if (Chance(random, 5)) count = 11;  // more words than a line holds
    for (size_t index = 1; index <= count; ++index) {
        line += Chance(random, 5) ? "\t" : " ";
        line += DrawWord(random, *reference, std::min(index, reference->lastRead ? reference->lastRead : 1),
                         files, models);
    }
    if (Chance(random, 5)) line += "   ";
    return line;
}

// The example stick's language file with every text replaced by its marker and the original's placeholders.
std::string MarkerLanguageFile() {
    std::ifstream in(fs::path(KVRIM_EXAMPLE_STICK) / "Terminal" / "language.ini", std::ios::binary);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (line.rfind("text_", 0) != 0 || equals == std::string::npos) {
            out += line + "\n";
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string marker = "{" + key + "}";
        for (size_t at = line.find('%', equals); at != std::string::npos && at + 1 < line.size();
             at = line.find('%', at + 2))
            marker += std::string(" %") + line[at + 1];
        out += key + "=" + marker + "\n";
    }
    return out;
}

void CopyIdentificationFiles(const fs::path& stickDir) {
    fs::path source = fs::path(KVRIM_EXAMPLE_STICK) / "Terminal";
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        if (entry.path().extension() == ".inf")
            fs::copy_file(entry.path(), stickDir / "Terminal" / entry.path().filename());
}

}  // namespace

GeneratedStick GenerateStick(uint64_t seed, const std::string& stickDir,
                             const std::vector<std::string>& models) {
    Random random(seed);
    fs::path stick(stickDir);
    fs::remove_all(stick);
    fs::create_directories(stick / "Terminal");
    WriteFile(stick / "Terminal" / "language.ini", MarkerLanguageFile());
    CopyIdentificationFiles(stick);
    GeneratedStick generated;
    generated.seed = seed;
    generated.model = PickOf(random, models);
    std::vector<std::string> allModels = pkgcheck::AllModelNames();
    size_t packageCount = 1 + Pick(random, 3);
    for (size_t p = 0; p < packageCount; ++p) {
        std::string name = "Install_P" + std::to_string(p);
        fs::path folder = stick / name;
        PackageFiles files = WritePackageFiles(random, folder, allModels);
        std::string text = "[global]\r\nListEntry=Package " + std::to_string(p) + "\r\n\r\n[command]\r\n";
        size_t lineCount = 1 + Pick(random, 8);
        for (size_t l = 0; l < lineCount; ++l) text += DrawLine(random, files, allModels) + "\r\n";
        WriteFile(folder / "install.ini", text);
        generated.packages.push_back(name);
    }
    fs::create_directories(stick / "Saved" / "Windows");
    WriteFile(stick / "Saved" / "Windows" / "settings.ini", "[s]\r\na=1\r\n");
    generated.autoPackage = PickOf(random, generated.packages);
    return generated;
}

}  // namespace stickfuzz
