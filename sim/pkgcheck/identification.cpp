/*
 * Works out, as the installer does, which identification files in the stick's Terminal folder fit
 * a simulated model and which test keys a user is asked for. IdentifyModel reads the
 * [TERMINAL_IDENTIFIKATION] section of each .inf file through the installer's INI reader. It
 * filters each file first by the model's properties, then by its variant, then by the three keys
 * the file gives. TestKeyPrompt and TestKeysText provide the prompt text and the keys in words for
 * the reports of a waiting run.
 */
#include "sim/pkgcheck/identification.h"

#include <cctype>
#include <cstdlib>

#include "installer/ini_reader.h"
#include "platform/format.h"
#include "platform/fs.h"

namespace pkgcheck {
namespace {

// Variante01 to Variante98 are the keys read.
constexpr int kVariantKeys = 98;
constexpr char16_t kIdentificationPattern[] = u"\\%s\\Terminal\\*.inf";
constexpr char16_t kIdentificationFile[] = u"\\%s\\Terminal\\%s";
constexpr char16_t kLanguageFile[] = u"\\%s\\Terminal\\language.ini";
// The keys a user presses when asked although no file can match: any keys do.
constexpr TestKeys kKeysOfNoFile = {1, 2, 3};

std::optional<int> ReadNumber(const std::string& path, const char* key) {
    std::optional<std::string> value = installer::IniReadValueA(path, "[TERMINAL_IDENTIFIKATION]", key);
    if (!value) return std::nullopt;
    // Digits are read up to the first other character, so "12abc" gives 12; a value with no
    // leading number gives 0.
    return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
}

bool PropertiesMatch(const std::string& path, const TerminalModel& model) {
    std::optional<std::string> id = installer::IniReadValueA(path, "[TERMINAL_IDENTIFIKATION]", "TerminalID");
    // The TerminalID is compared only for a model that has an identifier, against its spaced form;
    // a file without the key fits any model.
    if (model.hasIdentifier && id && ce::FromCp1252(*id) != model.spaced) return false;
    const std::pair<const char*, int> properties[] = {{"DisplayResolutionX", model.displayWidth},
                                                      {"DisplayResolutionY", model.displayHeight},
                                                      {"DisplayDpht", model.bitsPerPixel},
                                                      {"KbdType", model.keyboardType}};
    for (const auto& [key, value] : properties) {
        std::optional<int> wanted = ReadNumber(path, key);
        // A key that the file lacks does not count against the model; only a value that is given
        // and differs rejects the file.
        if (wanted && *wanted != value) return false;
    }
    return true;
}

bool ServesVariant(const std::string& path, int variantNumber) {
    for (int n = 1; n <= kVariantKeys; ++n) {
        std::optional<std::string> value =
            installer::IniReadValueA(path, "[TERMINAL_IDENTIFIKATION]", ce::Format8("Variante%02d", n));
        bool counts = value && !value->empty() && std::isdigit(static_cast<unsigned char>((*value)[0]));
        // The first Variante key that is missing or does not begin with a digit ends the list.
        // When that key is Variante01, the file names no variants and serves every one; when it
        // comes later, the model's variant was not among those listed.
        if (!counts) return n == 1;
        if (std::strtol(value->c_str(), nullptr, 10) == variantNumber) return true;
    }
    return false;
}

std::optional<TestKeys> TestKeysOf(const std::string& path) {
    TestKeys keys{};
    const char* names[] = {"Key1", "Key2", "Key3"};
    for (size_t n = 0; n < keys.size(); ++n) {
        std::optional<int> key = ReadNumber(path, names[n]);
        // A file that lacks any of Key1 to Key3 becomes no candidate, although its properties have
        // already made the installer ask.
        if (!key) return std::nullopt;
        keys[n] = *key;
    }
    return keys;
}

}  // namespace

Identification IdentifyModel(const TerminalModel& model, ce::WStringView stickRoot) {
    Identification identification;
    // A model of variant 1 reads no identification file at all.
    if (model.variant == 1) {
        identification.needed = false;
        return identification;
    }
    std::vector<std::pair<std::string, TestKeys>> candidates;
    // The installer asks for the test keys as soon as a file's properties fit, before it reads the file's
    // keys and variants: a user is asked even when no file will match.
    bool asks = false;
    for (const ce::FindData& found : ce::FindFiles(ce::Format(kIdentificationPattern, stickRoot))) {
        if (found.attributes & ce::kAttrDirectory) continue;
        std::string path = ce::ToCp1252(ce::Format(kIdentificationFile, stickRoot, found.name));
        if (!PropertiesMatch(path, model)) continue;
        asks = true;
        if (!ServesVariant(path, model.variantNumber)) continue;
        if (std::optional<TestKeys> keys = TestKeysOf(path))
            candidates.emplace_back(ce::ToUtf8(found.name), *keys);
    }
    // Variant 4 with display type 23 uses keys 11, 12 and 13 without a prompt, so asked stays
    // empty for it.
    const bool keysWithoutAsking = model.variant == 4 && model.displayType == 23;
    if (!keysWithoutAsking && asks)
        identification.asked = candidates.empty() ? kKeysOfNoFile : candidates[0].second;
    TestKeys pressed = keysWithoutAsking ? TestKeys{11, 12, 13} : identification.asked.value_or(TestKeys{});
    for (const auto& [name, keys] : candidates)
        if (keys == pressed) identification.matching.push_back(name);
    return identification;
}

std::string TestKeyPrompt(ce::WStringView stickRoot) {
    ce::WString file = ce::Format(kLanguageFile, stickRoot);
    std::string prompt = ce::ToUtf8(installer::IniReadValueW(file, u"[language]", u"text_press_key"));
    // Cut at the first line break or '%', so only the fixed start of the line that the installer
    // shows is kept, for a prefix test against the screen.
    return prompt.substr(0, prompt.find_first_of("\r\n%"));
}

std::string TestKeysText(const std::optional<TestKeys>& keys) {
    // No keys read as "no keys"; {1, 2, 3} reads as "press 1, 2 and 3".
    if (!keys) return "no keys";
    return "press " + std::to_string((*keys)[0]) + ", " + std::to_string((*keys)[1]) + " and " +
           std::to_string((*keys)[2]);
}

}  // namespace pkgcheck
