/*
 * Writes the Markdown reference for --commands. It walks the installer's command table in order,
 * writes a family heading whenever the family changes, and describes each word from its reference
 * entry. A word without an entry is listed as not described and makes the result false. Words
 * turns an entry's counts and bitmask into one sentence, with Options and Files spelling out the
 * option choices and the file words.
 */
#include "sim/pkgcheck/command_help.h"

#include <string>

#include "installer/command_reference.h"
#include "installer/command_table.h"
#include "installer/command_tokens.h"

namespace pkgcheck {
namespace {

// One required word gives "word 1"; three give "words 1 to 3".
std::string WordRange(size_t last) { return last == 1 ? "word 1" : "words 1 to " + std::to_string(last); }

std::string Options(const installer::CommandReference& reference) {
    std::string options = reference.options;
    std::string listed;
    // The <= takes the text after the last bar too: "a|b" gives `a` or `b`, and empty options give
    // one empty pair of backticks.
    for (size_t start = 0; start <= options.size();) {
        size_t bar = options.find('|', start);
        if (bar == std::string::npos) bar = options.size();
        listed += (listed.empty() ? "`" : " or `") + options.substr(start, bar - start) + "`";
        start = bar + 1;
    }
    return listed;
}

// Bit n of the mask marks word n as a file name; bit 0 is never read. Bits 1 and 3 give "1 and 3".
std::string Files(uint16_t fileTokens) {
    std::string words;
    for (size_t index = 1; index < installer::kTokenCount; ++index)
        if (fileTokens & (1u << index)) words += (words.empty() ? "" : " and ") + std::to_string(index);
    return words;
}

// What the checker holds against a line of the command.
std::string Words(const installer::CommandReference& reference) {
    std::string text = reference.required ? "needs " + WordRange(reference.required) : "needs no word";
    text +=
        reference.lastRead ? "; reads up to word " + std::to_string(reference.lastRead) : "; reads no word";
    if (reference.optionToken)
        text += "; word " + std::to_string(reference.optionToken) + " is " + Options(reference);
    std::string files = Files(reference.fileTokens);
    // A one-character text such as "2" is taken as a single word and gets the singular wording.
    if (!files.empty())
        text += files.size() == 1 ? "; word " + files + " names a file of the package"
                                  : "; words " + files + " name files of the package";
    return text;
}

}  // namespace

bool PrintCommandReference(std::ostream& out) {
    bool complete = true;
    std::string family;
    for (const installer::CommandWord& word : installer::CommandWords()) {
        // A heading is written whenever the family differs from the previous word's, so a family's
        // words share one heading only when they are adjacent in the table.
        if (family != word.family) {
            family = word.family;
            out << "### " << family << " (`installer/commands_" << family << ".cpp`)\n\n";
        }
        const installer::CommandReference* reference = installer::FindCommandReference(word.word);
        if (!reference) {
            out << "#### `" << word.word << "`\n\nNot described.\n\n";
            complete = false;
            continue;
        }
        out << "#### `" << reference->usage << "`\n\n"
            << reference->description << "\n\n"
            << "- Models: " << reference->models << ".\n"
            << "- Words: " << Words(*reference) << ".\n\n";
    }
    return complete;
}

}  // namespace pkgcheck
