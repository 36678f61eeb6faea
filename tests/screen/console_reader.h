// Reads what a program draws on a pseudo-terminal: a grid of characters kept from its output. The terminal
// it is told to be (a terminfo entry the test compiles) knows only cursor addressing, clearing and
// attributes, so that is all the reader has to follow.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace screen_test {

// The terminfo entry: cursor addressing, clear, erase to the end of the line, reverse video; the keys of
// the arrows, F10 and F12.
constexpr const char* kTestTerminalName = "kvrimtest";
constexpr const char* kTestTerminfo =
    "kvrimtest|terminal of the screen tests,\n"
    "\tcols#100, lines#30,\n"
    "\tclear=\\E[H\\E[2J, cup=\\E[%i%p1%d;%p2%dH, el=\\E[K, cr=\\r,\n"
    "\trev=\\E[7m, bold=\\E[1m, sgr0=\\E[0m, smso=\\E[7m, rmso=\\E[0m,\n"
    "\tkcuu1=\\E[A, kcud1=\\E[B, kcub1=\\E[D, kcuf1=\\E[C, kf10=\\E[21~, kf12=\\E[24~,\n";

class ConsoleReader {
  public:
    ConsoleReader(int columns, int rows)
        : columns_(columns), cells_(rows, std::vector<std::string>(columns, " ")) {}

    void Feed(const std::string& bytes) {
        for (char c : bytes) Take(c);
    }
    std::string Row(int row) const {
        std::string out;
        for (const auto& cell : cells_[row]) out += cell;
        return out;
    }
    std::string Text() const {
        std::string out;
        for (size_t row = 0; row < cells_.size(); ++row) out += Row(static_cast<int>(row)) + "\n";
        return out;
    }
    bool Shows(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // The column where the row shows the text, -1 when it does not.
    int ColumnOf(int row, const std::string& text) const {
        for (int column = 0; column < columns_; ++column) {
            std::string rest;
            for (int c = column; c < columns_; ++c) rest += cells_[row][c];
            if (rest.rfind(text, 0) == 0) return column;
        }
        return -1;
    }
    // The row that shows the text, -1 when none does.
    int RowOf(const std::string& text) const {
        for (size_t row = 0; row < cells_.size(); ++row)
            if (Row(static_cast<int>(row)).find(text) != std::string::npos) return static_cast<int>(row);
        return -1;
    }

  private:
    void Take(char c) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (!sequence_.empty()) {
            sequence_ += c;
            bool done = sequence_.size() == 2 ? c != '[' : (byte >= 0x40 && byte <= 0x7E);
            if (done) Control(std::exchange(sequence_, std::string()));
            return;
        }
        if (c == '\x1b') {
            sequence_ = c;
        } else if (c == '\r') {
            column_ = 0;
        } else if (c == '\n') {
            row_ = std::min(row_ + 1, static_cast<int>(cells_.size()) - 1);
        } else if (c == '\b') {
            column_ = std::max(0, column_ - 1);
        } else if ((byte & 0xC0) == 0x80) {
            if (column_ > 0) cells_[row_][column_ - 1] += c;  // the rest of a character
        } else if (byte >= 0x20) {
            if (column_ < columns_) cells_[row_][column_] = std::string(1, c);
            ++column_;
        }
    }
    void Control(const std::string& sequence) {
        if (sequence.size() < 3 || sequence[1] != '[') return;
        char command = sequence.back();
        std::string parameters = sequence.substr(2, sequence.size() - 3);
        if (command == 'H') {
            int row = 1, column = 1;
            std::sscanf(parameters.c_str(), "%d;%d", &row, &column);
            row_ = std::clamp(row - 1, 0, static_cast<int>(cells_.size()) - 1);
            column_ = std::clamp(column - 1, 0, columns_ - 1);
        } else if (command == 'J') {
            for (auto& row : cells_) row.assign(columns_, " ");
        } else if (command == 'K') {
            for (int column = column_; column < columns_; ++column) cells_[row_][column] = " ";
        }
    }

    int columns_;
    std::vector<std::vector<std::string>> cells_;
    int row_ = 0, column_ = 0;
    std::string sequence_;
};

}  // namespace screen_test
