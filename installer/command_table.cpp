#include "installer/command_table.h"

#include <iterator>

namespace installer {
namespace {

// One line per command family.
const CommandFamily* const kCommandFamilies[] = {
    &kPlatformCommands, &kFirmwareCommands, &kFileCommands, &kProgramCommands,
    &kBackupCommands,   &kLogoCommands,     &kEndCommands,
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
