// install_platform: a package that is not meant for the oldest terminals refuses to run on them.
#include <iterator>

#include "hwid/hardware_info.h"
#include "installer/command_table.h"
#include "installer/user_messages.h"

namespace installer {
namespace {

// Each row pairs the option that token 1 must carry with the spaced hardware identifier it
// excludes and the language text shown then.
struct Refusal {
    const char* option;
    const char16_t* hardwareIdentifier;
    const char16_t* text;
};

constexpr Refusal kRefusals[] = {
    {"nokv2", u"KV_RIM", u"text_not_for_kv2"},
    {"nokv1n", u"KV_RIM_1N QX", u"text_not_for_kv1n"},
};

int32_t RunInstallPlatform(CommandContext& context) {
    for (const Refusal& refusal : kRefusals) {
        // Both must match. The identifier is compared whole, so "KV_RIM" refuses only a terminal
        // whose spaced identifier is exactly that, and not "KV_RIM_3".
        if (context.tokens[1] != refusal.option) continue;
        if (hwid::GetHardwareIdentifier(hwid::HwTextSpaced) != refusal.hardwareIdentifier) continue;
        SendEndMessage(kNoteEndSwitchOff, FormatLanguageText(refusal.text));
        // Cleared after the end message is sent, together with returning kCommandStop.
        State().packageRunning = 0;
        return kCommandStop;
    }
    // Any other option, or a terminal not named by the matching row, lets the package go on.
    return kCommandDone;
}

const Command kPlatformCommandList[] = {
    {"install_platform", RunInstallPlatform},
};

}  // namespace

const CommandFamily kPlatformCommands{kPlatformCommandList, std::size(kPlatformCommandList)};

}  // namespace installer
