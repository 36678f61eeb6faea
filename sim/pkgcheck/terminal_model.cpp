/*
 * Lists the terminal profiles (.ini files) in the profile folder and turns this process into one
 * of them. ActivateModel points the KVRIM_STATE, KVRIM_PROFILE, KVRIM_STICK and KVRIM_SET
 * environment variables at the chosen profile, stick and scratch state, and clears the stick name
 * and overlay. It then resets the terminal and calls DescribeTerminal. DescribeTerminal fills a
 * TerminalModel from profile values, screen queries and the installer's identifier and variant
 * helpers, so it describes whatever terminal the environment selects and belongs after activation.
 */
#include "sim/pkgcheck/terminal_model.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "hwid/hardware_info.h"
#include "installer/installer_state.h"
#include "installer/terminal_identification.h"
#include "platform/host.h"
#include "platform/terminal.h"
#include "sim/terminal/profile_text.h"

namespace pkgcheck {

namespace fs = std::filesystem;

namespace {

constexpr char kProfileExtension[] = ".ini";
constexpr char kScratchFlash[] = "nand.short_file=1";

// Absent (nullopt) when the profile sets bios.present or bios.get_info to false; both count as
// true when the profile does not give them.
hwid::BiosText TextIdentifier() {
    if (!kvsim::ProfileFlag("bios.present", true) || !kvsim::ProfileFlag("bios.get_info", true))
        return std::nullopt;
    return kvsim::DecodeWideText(ce::ProfileValue("bios.text_identifier"));
}

}  // namespace

std::string ProfileFolder() { return ce::host::ProfileFolder(); }

std::vector<std::string> AllModelNames() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder yields no entries, so the list
    // comes back empty instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(ProfileFolder(), error)) {
        if (entry.path().extension() == kProfileExtension) names.push_back(entry.path().stem().string());
    }
    // Directory order is unspecified, so sorting gives callers the same order on every run.
    std::sort(names.begin(), names.end());
    return names;
}

bool ActivateModel(const std::string& name, const std::string& stickDir, const std::string& stateDir,
                   TerminalModel* model) {
    std::string profile = ProfileFolder() + "/" + name + kProfileExtension;
    std::error_code error;
    // Checked before any environment variable is touched, so a missing profile leaves the current
    // terminal as it was.
    if (!fs::is_regular_file(profile, error)) return false;
    fs::create_directories(stateDir, error);
    ::setenv("KVRIM_STATE", stateDir.c_str(), 1);
    ::setenv("KVRIM_PROFILE", profile.c_str(), 1);
    ::setenv("KVRIM_STICK", stickDir.c_str(), 1);
    ::unsetenv("KVRIM_STICK_NAME");
    ::unsetenv("KVRIM_STICK_OVERLAY");
    // The check writes no flash: a flash file that holds only what was written keeps the scratch terminals
    // cheap, and the model keeps its flash size.
    ::setenv("KVRIM_SET", kScratchFlash, 1);
    ce::ResetTerminal();
    DescribeTerminal(name, profile, model);
    return true;
}

void DescribeTerminal(const std::string& name, const std::string& profilePath, TerminalModel* model) {
    *model = TerminalModel{};
    model->name = name;
    model->profilePath = profilePath;
    hwid::BiosText identifier = TextIdentifier();
    model->hasIdentifier = hwid::HasTextIdentifier(identifier);
    model->spaced = hwid::HardwareIdentifierFor(identifier, hwid::HwTextSpaced);
    model->underscore = hwid::HardwareIdentifierFor(identifier, hwid::HwTextUnderscore);
    model->banner = hwid::HardwareIdentifierFor(identifier, hwid::HwTextVersion);
    model->displayWidth = ce::ScreenWidth();
    model->displayHeight = ce::ScreenHeight();
    model->bitsPerPixel = ce::DisplayBitsPerPixel();
    model->keyboardType = static_cast<int>(kvsim::ProfileInteger("keyboard.type", 0));
    model->displayType = static_cast<int>(kvsim::ProfileInteger("bios.display_type", 0));
    // Without an identifier the variant starts at 0; when a BIOS is present, the display type may
    // then replace it, with this starting variant passed in.
    model->variant = model->hasIdentifier ? installer::VariantForIdentifier(*identifier) : 0;
    if (kvsim::ProfileFlag("bios.present", true))
        model->variant = installer::VariantForDisplayType(model->displayType, model->variant);
    model->parameterVersion = static_cast<int>(kvsim::ProfileInteger("parameter.version", 0));
    model->variantNumber = installer::TerminalVariantNumber();
    std::string logoText = kvsim::DecodeEscapes(ce::ProfileValue("bios.info.48"));
    // Cast through uint8_t, so a byte above 0x7F gives a value up to 255 rather than a negative
    // char.
    model->logoCode = logoText.empty() ? 0 : static_cast<uint8_t>(logoText[0]);
}

}  // namespace pkgcheck
