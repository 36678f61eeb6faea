/*
 * Splits one command line into a heap-held table of ten zero-terminated words and serves them as
 * views. Split clears the whole table before reading, so neither a refused line nor a shorter line
 * leaves words of the previous line, and operator[] reads whatever the last Split stored.
 */
#include "installer/command_tokens.h"

#include <cstring>

namespace installer {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

CommandTokens::CommandTokens()
    : words_(std::make_unique<std::array<std::array<char, kTokenCapacity>, kTokenCount>>()) {
    // Each slot starts as an empty string, so a fresh table answers every index with an empty
    // view.
    for (auto& word : *words_) word[0] = '\0';
}

bool CommandTokens::Split(std::string_view line) {
    for (auto& word : *words_) word[0] = '\0';
    count_ = 0;
    size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && IsSeparator(line[position])) ++position;
        size_t start = position;
        while (position < line.size() && !IsSeparator(line[position])) ++position;
        std::string_view word = line.substr(start, position - start);
        // Only trailing separators leave an empty word, which ends the scan.
        if (word.empty()) break;
        // A 1000-byte word would need 1001 bytes with its zero; this check runs before the count
        // limit, so even an oversized eleventh word refuses the line.
        if (word.size() >= kTokenCapacity) {
            for (auto& slot : *words_) slot[0] = '\0';
            count_ = 0;
            return false;
        }
        // Words past the tenth are still scanned for length but not stored.
        if (count_ == kTokenCount) continue;
        std::memcpy((*words_)[count_].data(), word.data(), word.size());
        (*words_)[count_][word.size()] = '\0';
        ++count_;
    }
    return true;
}

std::string_view CommandTokens::operator[](size_t index) const {
    if (index >= kTokenCount) return {};
    return std::string_view((*words_)[index].data());
}

}  // namespace installer
