// What a run changed, written as the JSON of kvrim-sim --changes and read back by the matrix: every path,
// with the characters that JSON escapes, and every flash range come back as they were; text that is not that
// JSON is refused.
#include "sim/kvrim-sim/run_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Rooted(const std::string& root, const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(root + "\\" + name);
    return paths;
}

TEST(RunChanges, JsonReadsBackAsWritten) {
    const std::vector<std::string> odd = {"say \"hi\".txt", "back\\slash", "tab\there", "bell\x07",
                                          "Gr\xc3\xbc\xc3\x9f"};
    kvsim::FolderChanges terminal{{"plain.ini"}, odd, {}};
    kvsim::FolderChanges stick{{}, {"Protocol"}, odd};
    const std::vector<kvsim::FlashRange> flash = {{0, 16}, {0x340000, 0x344e27}};

    auto read = kvsim::ReadChangesJson(kvsim::ChangesJson(terminal, flash, stick, "Harddisk"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->terminalFiles.created, Rooted("", {"plain.ini"}));
    EXPECT_EQ(read->terminalFiles.changed, Rooted("", odd));
    EXPECT_TRUE(read->terminalFiles.deleted.empty());
    EXPECT_EQ(read->stickFiles.changed, Rooted("\\Harddisk", {"Protocol"}));
    EXPECT_EQ(read->stickFiles.deleted, Rooted("\\Harddisk", odd));
    EXPECT_EQ(read->flash, flash);
}

TEST(RunChanges, OtherTextIsNotRead) {
    for (const char* text : {"", "{", "[]", "{\"terminalFiles\":[]}", "{\"flashWritten\":[{\"start\":-1}]}",
                             "{\"stickFiles\":{\"created\":[\"a\\q\"]}}", "{} trailing", "{\"other\":1}"}) {
        EXPECT_FALSE(kvsim::ReadChangesJson(text)) << text;
    }
}

}  // namespace
