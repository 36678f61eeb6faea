// Splitting a [command] line into the token table.
#include "installer/command_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace installer {
namespace {

// Collects every one of the kTokenCount slots, empties included, so the tests can check that
// unused slots were cleared.
std::vector<std::string> Words(const CommandTokens& tokens) {
    std::vector<std::string> words;
    for (size_t i = 0; i < kTokenCount; ++i) words.emplace_back(tokens[i]);
    return words;
}

// Runs of blanks, tabs, CR and LF separate words, and a blank line gives no words. A leading ';'
// is kept as an ordinary word.
TEST(CommandTokens, SplitsAtRunsOfBlanksTabsAndLineEnds) {
    const struct {
        const char* line;
        std::vector<std::string> words;
    } rows[] = {
        {"  update_arm7\t  arm7.hex   KV_RIM_3_VM \t optional ",
         {"update_arm7", "arm7.hex", "KV_RIM_3_VM", "optional"}},
        {"exit", {"exit"}},
        {"quit\r\n", {"quit"}},
        {"", {}},
        {" \t ", {}},
        {"; a comment", {";", "a", "comment"}},
    };
    CommandTokens tokens;
    for (const auto& row : rows) {
        ASSERT_TRUE(tokens.Split(row.line)) << row.line;
        std::vector<std::string> expected = row.words;
        // Pads the expected words with empty strings to the full table size.
        expected.resize(kTokenCount);
        EXPECT_EQ(Words(tokens), expected) << row.line;
        EXPECT_EQ(tokens.Count(), row.words.size()) << row.line;
    }
}

// Words beyond the table's room are dropped without making Split fail.
TEST(CommandTokens, DropsWordsPastTheTenth) {
    CommandTokens tokens;
    ASSERT_TRUE(tokens.Split("w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11"));
    EXPECT_EQ(tokens.Count(), kTokenCount);
    EXPECT_EQ(tokens[9], "w9");
    EXPECT_EQ(tokens[10], "");
}

// A word of kTokenCapacity-1 characters fits, but one of kTokenCapacity characters makes Split
// return false. The failure also leaves a count of 0 and an empty first slot.
TEST(CommandTokens, RefusesALineWithAWordTheTableCannotHold) {
    CommandTokens tokens;
    std::string longest(kTokenCapacity - 1, 'a');
    ASSERT_TRUE(tokens.Split("copy " + longest + " b"));
    EXPECT_EQ(tokens[1], longest);
    EXPECT_FALSE(tokens.Split("copy " + std::string(kTokenCapacity, 'a') + " b"));
    EXPECT_EQ(tokens.Count(), 0u);
    EXPECT_EQ(tokens[0], "");
    EXPECT_FALSE(tokens.Split(std::string(5000, 'x')));
}

// A shorter line empties the slots filled by a longer earlier line.
TEST(CommandTokens, EmptiesTheWordsOfThePreviousLine) {
    CommandTokens tokens;
    ASSERT_TRUE(tokens.Split("update_bios a.bin b.bin KV_RIM_3_VM optional"));
    ASSERT_TRUE(tokens.Split("exit"));
    EXPECT_EQ(tokens[0], "exit");
    EXPECT_EQ(tokens[1], "");
    EXPECT_EQ(tokens[4], "");
}

}  // namespace
}  // namespace installer
