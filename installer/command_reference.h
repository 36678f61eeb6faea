// What each command word of a [command] line takes and does, for people writing sticks and for the stick
// checker: the words it reads, which of them are options or files of the package, the models it runs on and
// what it does. One entry per word of the command table (command_table.h); kvrim-pkgcheck --commands prints
// them in the table's order, and docs/sticks.md holds that output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installer/command_tokens.h"

namespace installer {

struct CommandReference {
    const char* word;
    const char* usage;        // "update_wince FILE HWNAME [optional]"
    size_t required;          // words 1..required must be there
    bool stopsWithoutWords;   // a line that lacks one of them stops the run with an error
    size_t lastRead;          // the last word the command reads; later words are not used
    size_t optionToken;       // 0: none
    const char* options;      // allowed words at the option token, separated by '|'
    uint16_t fileTokens;      // bit n: word n names a file of the package
    const char* models;       // where the line runs
    const char* description;  // what it does, in Markdown
};

// The entry of a command word; null for a word that is no command.
const CommandReference* FindCommandReference(std::string_view word);

// Whether the line lacks a word that its command needs and stops the run without.
bool LacksNeededWord(const CommandTokens& tokens);

}  // namespace installer
