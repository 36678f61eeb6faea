// The token table of one [command] line: ten words of up to 999 bytes; word 0 is the command.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace installer {

constexpr size_t kTokenCount = 10;
constexpr size_t kTokenCapacity = 1000;  // bytes, terminating zero included

class CommandTokens {
  public:
    CommandTokens();
    // Splits a line at blanks, tabs, CR and LF. Words past the tenth are dropped. A word of 1000 bytes or
    // more can't be held: the line is refused (false) and the table left empty.
    bool Split(std::string_view line);
    // Word `index`; empty when the line has fewer words.
    std::string_view operator[](size_t index) const;
    size_t Count() const { return count_; }

  private:
    std::unique_ptr<std::array<std::array<char, kTokenCapacity>, kTokenCount>> words_;
    size_t count_ = 0;
};

}  // namespace installer
