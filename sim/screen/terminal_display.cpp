// The booted terminal's display and key layout.
#include "sim/screen/terminal_display.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/terminal.h"

namespace kvsim {
namespace {

namespace fs = std::filesystem;

// Compared with the lower-cased stem of the program's path, so "Z41_Update_Tool.exe" in any folder
// gets the update tool's layout.
constexpr const char* kUpdateToolName = "z41_update_tool";
constexpr int kNoKey = 0xFFFF;  // an identification file's "no such key"

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces, tabs and the carriage return that a CRLF file leaves on each line, so "  KeyUp =
// 3\r" gives "KeyUp = 3"; a blank line gives "".
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// `key=value` lines of one section of an INI file; names compared without case.
std::optional<std::string> IniValue(const fs::path& file, const std::string& section,
                                    const std::string& key) {
    // A file that can't be opened reads no lines and gives nullopt. Keys before any header or in
    // other sections are skipped, and the first matching key of the section wins.
    std::ifstream in(file);
    std::string current;
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[') {
            // A section lasts until the next header line.
            current = Lower(line);
            continue;
        }
        size_t equals = line.find('=');
        if (current == Lower("[" + section + "]") && equals != std::string::npos &&
            Lower(Trim(line.substr(0, equals))) == Lower(key)) {
            return Trim(line.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// The value must be a whole decimal number from 0 to 63: "12" gives 12, while "12a", "-1", "64",
// an empty value or a missing key give nullopt.
std::optional<int> KeyIndex(const fs::path& file, const char* key) {
    auto value = IniValue(file, "KEY_CODES", key);
    if (!value || value->empty()) return std::nullopt;
    char* end = nullptr;
    long index = std::strtol(value->c_str(), &end, 10);
    if (*end != '\0' || index < 0 || index >= 64 || index == kNoKey) return std::nullopt;
    return static_cast<int>(index);
}

// The stick's file system ignores case: its Terminal folder under any spelling.
fs::path TerminalFolder(const std::string& stickDir) {
    // With an error code, a missing or unreadable stick yields no entries, and the plain
    // "Terminal" path is returned.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(stickDir, error)) {
        if (entry.is_directory(error) && Lower(entry.path().filename().string()) == "terminal")
            return entry.path();
    }
    return fs::path(stickDir) / "Terminal";
}

}  // namespace

DisplaySetup TerminalDisplay(const std::string& programName) {
    DisplaySetup setup;
    setup.width = ce::ScreenWidth();
    setup.height = ce::ScreenHeight();
    setup.bitsPerPixel = ce::DisplayBitsPerPixel();
    long long displayType = ce::ProfileNumber("bios.display_type");
    // The installer reads the display type through the BIOS library, so only a terminal that has one gets
    // the large fonts.
    bool biosPresent = ce::ProfileNumber("bios.present", 1) != 0;
    // Only display types 24 and 32 get large fonts, and a profile without bios.present counts as
    // having a BIOS. The large list also needs a width over 600, so 640 qualifies and 480 does
    // not.
    setup.largeFonts = biosPresent && (displayType == 24 || displayType == 32);
    setup.largeList = setup.largeFonts && setup.width > 600;
    std::string stem = Lower(fs::path(programName).stem().string());
    setup.layout = stem == kUpdateToolName ? ScreenLayout::UpdateTool : ScreenLayout::Installer;
    return setup;
}

KeyLayout TerminalKeyLayout(const std::string& stickDir) {
    KeyLayout layout;
    std::error_code error;
    layout.model = ce::ProfileValue("bios.text_identifier");
    // Without a stick only the model is known; every key stays unset and file stays empty.
    if (stickDir.empty()) return layout;
    for (const auto& entry : fs::directory_iterator(TerminalFolder(stickDir), error)) {
        // A pipe or device of that name would block the reading.
        if (Lower(entry.path().extension().string()) != ".inf" || !entry.is_regular_file(error)) continue;
        // TerminalID must equal the model exactly, case included. The first matching file that the
        // directory listing yields is used, and the loop stops there.
        auto id = IniValue(entry.path(), "TERMINAL_IDENTIFIKATION", "TerminalID");
        if (!id || *id != layout.model) continue;
        layout.file = entry.path().filename().string();
        layout.returnKey = KeyIndex(entry.path(), "KeyReturn");
        layout.escapeKey = KeyIndex(entry.path(), "KeyEsc");
        layout.upKey = KeyIndex(entry.path(), "KeyUp");
        layout.downKey = KeyIndex(entry.path(), "KeyDown");
        break;
    }
    return layout;
}

}  // namespace kvsim
