/*
 * Maps a command word to its handler by searching the command families in a fixed order. It also
 * lists every word together with its family's name.
 */
#include "installer/command_table.h"

#include <iterator>

namespace installer {
namespace {

struct NamedFamily {
    const CommandFamily* family;
    const char* name;  // the module commands_<name>.cpp
};

// One line per command family, in the order the words are tried.
const NamedFamily kCommandFamilies[] = {
    {&kPlatformCommands, "platform"}, {&kFirmwareCommands, "firmware"}, {&kFileCommands, "files"},
    {&kProgramCommands, "programs"},  {&kBackupCommands, "backup"},     {&kLogoCommands, "logo"},
    {&kEndCommands, "end"},
};

}  // namespace

// The first match in family order wins, so a word in two families resolves to the earlier one.
// Null for an unknown word, which RunLines then skips.
CommandHandler FindCommand(std::string_view word) {
    for (const NamedFamily& named : kCommandFamilies) {
        for (size_t i = 0; i < named.family->count; ++i) {
            if (word == named.family->commands[i].word) return named.family->commands[i].handler;
        }
    }
    return nullptr;
}

// The words come in the same order FindCommand searches them, each paired with its family's name.
std::vector<CommandWord> CommandWords() {
    std::vector<CommandWord> words;
    for (const NamedFamily& named : kCommandFamilies) {
        for (size_t i = 0; i < named.family->count; ++i)
            words.push_back({named.family->commands[i].word, named.name});
    }
    return words;
}

}  // namespace installer
