/*
 * Decides which identification file in the stick's Terminal folder describes the terminal the
 * installer runs on, and takes key codes from it. IdentifyTerminal first waits for all keys to be
 * released. For each *.inf file it then checks the properties the file names: text identifier,
 * screen size and depth, and keyboard type. At the first file whose properties fit, it asks the
 * user once for three test keys and reuses them for all later files. A file counts when its
 * properties, Key1 to Key3 and its variant list all fit, and a second such file ends the search as
 * a double match.
 */
#include "installer/terminal_identification.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "hwid/hardware_info.h"
#include "hwid/parameter_block.h"
#include "installer/ini_reader.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace installer {
namespace {

constexpr char16_t kIdentificationPattern[] = u"\\%s\\Terminal\\*.inf";
constexpr char16_t kIdentificationFolder[] = u"\\%s\\Terminal\\";
constexpr char kIdentificationSection[] = "[TERMINAL_IDENTIFIKATION]";
constexpr char kKeyCodesSection[] = "[KEY_CODES]";
// Gives the keys Variante01 to Variante98 that ServesVariant reads.
constexpr char kVariantKeyFormat[] = "Variante%02d";
constexpr int kLastVariantKey = 98;
constexpr uint32_t kKeyPollMs = 50;
constexpr uint32_t kStatusWaitMs = 20;

using TestKeys = std::array<int, 3>;

// Nothing only when the key is missing; a value without leading digits reads as 0.
std::optional<int> ReadNumber(const std::string& path, const char* section, const char* key) {
    std::optional<std::string> value = IniReadValueA(path, section, key);
    if (!value) return std::nullopt;
    return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
}

// Waits in 50 ms steps until the keyboard shows (or no longer shows) key activity; false when the program
// ends.
bool WaitForKeyActivity(KeyboardState& keyboard, bool wanted) {
    for (;;) {
        ReadKeyboardState(keyboard);
        if (KeyActivity(keyboard) == wanted || (wanted && SwitchOffRequested(keyboard))) return true;
        if (ProgramEnding()) return false;
        ce::Sleep(kKeyPollMs);
    }
}

// Asks the user for the three test keys; nothing when a switch-off request came instead.
std::optional<TestKeys> AskTestKeys() {
    InstallerState& state = State();
    if (state.variant.load() == 4 && state.displayType.load() == 23) return TestKeys{11, 12, 13};
    TestKeys keys{};
    KeyboardState keyboard{};
    ShowStatusText(u"text_press_key");
    // Each round waits for a press, records the lowest pressed key, shows the progress text and
    // waits for release. A switch-off seen instead sends the fatal end message and records the
    // startup problem.
    for (int n = 1; n <= 3; ++n) {
        if (!WaitForKeyActivity(keyboard, true)) return std::nullopt;
        if (SwitchOffRequested(keyboard)) {
            SendEndMessage(kFatalEnd, u"");
            state.startupProblem = kSwitchOffRequestSeen;
            return std::nullopt;
        }
        keys[static_cast<size_t>(n - 1)] = FirstPressedKey(keyboard);
        ShowStatusText(u"text_press_key_3", n, n, n);
        if (!WaitForKeyActivity(keyboard, false)) return std::nullopt;
    }
    return keys;
}

// Each property that the file names must be the terminal's; returns the properties that matched, or nothing.
std::optional<int> MatchProperties(const std::string& path, const KeyboardState& keyboard) {
    // The text identifier is compared only when the terminal has one and the file names
    // TerminalID. Keys the file leaves out are skipped, so a fitting file that names only
    // DisplayResolutionX counts 1 and a file naming nothing counts 0.
    const InstallerState& state = State();
    int matches = 0;
    if (hwid::HasTextIdentifier(state.hardware.textIdentifier)) {
        if (std::optional<std::string> id = IniReadValueA(path, kIdentificationSection, "TerminalID")) {
            if (ce::FromCp1252(*id) != *state.hardware.textIdentifier) return std::nullopt;
            ++matches;
        }
    }
    const std::pair<const char*, int> properties[] = {
        {"DisplayResolutionX", ce::ScreenWidth()},
        {"DisplayResolutionY", ce::ScreenHeight()},
        {"DisplayDpht", ce::DisplayBitsPerPixel()},
        {"KbdType", keyboard[ce::kKeyboardType]},
    };
    for (const auto& [key, value] : properties) {
        std::optional<int> wanted = ReadNumber(path, kIdentificationSection, key);
        if (!wanted) continue;
        if (*wanted != value) return std::nullopt;
        ++matches;
    }
    return matches;
}

// Unlike the properties, all three keys must be present and must equal the pressed keys in order.
std::optional<int> MatchTestKeys(const std::string& path, const TestKeys& keys) {
    int matches = 0;
    const char* names[] = {"Key1", "Key2", "Key3"};
    for (size_t n = 0; n < keys.size(); ++n) {
        std::optional<int> wanted = ReadNumber(path, kIdentificationSection, names[n]);
        if (!wanted || *wanted != keys[n]) return std::nullopt;
        ++matches;
    }
    return matches;
}

// The file serves every variant when its list is empty, else only those it names.
bool ServesVariant(const std::string& path, int variantNumber) {
    // Example: with Variante01=3, Variante02=7 and no Variante03, variant 7 is served at n=2,
    // while for variant 5 the list ends at n=3 and gives false. A missing Variante01 serves every
    // variant. A value not starting with a digit ends the list.
    for (int n = 1; n <= kLastVariantKey; ++n) {
        std::optional<std::string> value =
            IniReadValueA(path, kIdentificationSection, ce::Format8(kVariantKeyFormat, n));
        bool counts = value && !value->empty() && std::isdigit(static_cast<unsigned char>((*value)[0]));
        if (!counts) return n == 1;
        if (std::strtol(value->c_str(), nullptr, 10) == variantNumber) return true;
    }
    return false;
}

// knobPresent is 1 only for exactly "1"; the other codes keep their earlier values when the file
// leaves them out.
void ReadKeyCodes(const std::string& path, KeyCodes& keyCodes) {
    std::optional<std::string> knob = IniReadValueA(path, kKeyCodesSection, "KnobExist");
    keyCodes.knobPresent = knob && *knob == "1" ? 1 : 0;
    const std::pair<const char*, int*> keys[] = {{"KeyReturn", &keyCodes.keyReturn},
                                                 {"KeyEsc", &keyCodes.keyEsc},
                                                 {"KeyUp", &keyCodes.keyUp},
                                                 {"KeyDown", &keyCodes.keyDown}};
    for (const auto& [key, field] : keys) {
        if (std::optional<int> value = ReadNumber(path, kKeyCodesSection, key)) *field = *value;
    }
}

}  // namespace

// Returns whether FKBD_Status gave a nonzero result, and records the keyboard type in the shared
// state on every read.
bool ReadKeyboardState(KeyboardState& state) {
    bool changed = FKBD_Status(state.data()) != 0;
    State().keyboardType = state[ce::kKeyboardType];
    return changed;
}

bool KeyActivity(const KeyboardState& state) { return FirstPressedKey(state) >= 0; }

// The lowest index with a nonzero entry among the first kKeyboardKeyCount bytes, or -1 when there
// is none.
int FirstPressedKey(const KeyboardState& state) {
    for (int key = 0; key < ce::kKeyboardKeyCount; ++key) {
        if (state[static_cast<size_t>(key)] != 0) return key;
    }
    return -1;
}

// Either of the two switch-off flag bits, or the separate switch-off byte, counts.
bool SwitchOffRequested(const KeyboardState& state) {
    uint8_t flags = state[ce::kKeyboardFlags];
    return (flags & (ce::kKeyboardFlagSwitchOff10 | ce::kKeyboardFlagSwitchOff8)) ||
           state[ce::kKeyboardSwitchOff];
}

int TerminalVariantNumber() {
    hwid::ParameterBuffer block{};
    hwid::ReadParameterBlock(block);
    hwid::ConvertParameterBlockForDisplay(block);
    // Takes bits 24 to 30 of the production variant after conversion for display: a value of
    // 0x85000000 gives 0x85 & 0x7F = 5.
    return static_cast<int>((hwid::GetU32(block, hwid::param::kProductionVariant) >> 24) & 0x7F);
}

IdentificationResult IdentifyTerminal(KeyCodes& keyCodes) {
    InstallerState& state = State();
    IdentificationResult result;
    KeyboardState keyboard{};
    ReadKeyboardState(keyboard);
    // Key codes are reset first, so every early return leaves these defaults.
    keyCodes = KeyCodes{0, 0, 0, 0, 1};
    // Keys still held at the start must be released before any file is tried, so a held key is not
    // taken as a test key.
    if (KeyActivity(keyboard)) {
        ShowStatusText(u"text_unpress_key");
        if (!WaitForKeyActivity(keyboard, false)) return result;
    }
    std::optional<TestKeys> testKeys;
    bool asked = false;
    bool matched = false;
    const ce::WString folder = ce::Format(kIdentificationFolder, state.stickRoot);
    for (const ce::FindData& found : ce::FindFiles(ce::Format(kIdentificationPattern, state.stickRoot))) {
        if (found.attributes & ce::kAttrDirectory) continue;
        std::string path = ce::ToCp1252(folder + found.name);
        std::optional<int> propertyMatches = MatchProperties(path, keyboard);
        if (!propertyMatches) continue;
        // The test keys are asked at most once, at the first file whose properties fit, and reused
        // for the rest; without them the whole search ends.
        if (!asked) {
            asked = true;
            testKeys = AskTestKeys();
        }
        if (!testKeys) return result;
        std::optional<int> keyMatches = MatchTestKeys(path, *testKeys);
        // The variant number is read afresh from the parameter block for each candidate file.
        if (!keyMatches || !ServesVariant(path, TerminalVariantNumber())) continue;
        if (*propertyMatches + *keyMatches == 0) continue;
        // A second fitting file ends the search as a double match, with identified left unset. The
        // main window is invalidated so it repaints, and the status gets 20 ms.
        if (matched) {
            result.doubleMatch = true;
            if (ce::Hwnd main = state.mainWindow.load()) ce::InvalidateRect(main, nullptr, false);
            ce::Sleep(kStatusWaitMs);
            return result;
        }
        ReadKeyCodes(path, keyCodes);
        ShowStatusLine(u" ");
        // The test keys 14, 12, 11, in that order, set the variant to 3.
        if (*testKeys == TestKeys{14, 12, 11}) state.variant = 3;
        matched = true;
    }
    result.identified = matched ? 1 : 0;
    return result;
}

}  // namespace installer
