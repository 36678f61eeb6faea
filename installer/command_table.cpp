#include "installer/command_table.h"

#include <iterator>

#include "platform/debug.h"
#include "platform/text.h"

namespace installer {
namespace {

// Commands of packages that this installer does not carry out yet: recognised, and skipped so that the run
// goes on with the next line.
int32_t SkipCommand(CommandContext& context) {
    ce::DebugPrint(u"command skipped, not available: %s\r\n", context.tokens[0]);
    return kCommandDone;
}

const Command kComingCommandList[] = {
    {"copy_logo", SkipCommand},
    {"copy_logo_all", SkipCommand},
    {"copy_logo_zip", SkipCommand},
    {"copy_winlogo", SkipCommand},
};
const CommandFamily kComingCommands{kComingCommandList, std::size(kComingCommandList)};

// One line per command family.
const CommandFamily* const kCommandFamilies[] = {
    &kPlatformCommands, &kFirmwareCommands, &kFileCommands,   &kProgramCommands,
    &kBackupCommands,   &kEndCommands,      &kComingCommands,
};

}  // namespace

CommandHandler FindCommand(std::string_view word) {
    for (const CommandFamily* family : kCommandFamilies) {
        for (size_t i = 0; i < family->count; ++i) {
            if (word == family->commands[i].word) return family->commands[i].handler;
        }
    }
    return nullptr;
}

}  // namespace installer
