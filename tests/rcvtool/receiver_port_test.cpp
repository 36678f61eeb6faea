// The program's version query against kvrim-rcvsim on a pseudo-terminal.
#include "rcvtool/receiver_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "tests/rcvupdate/receiver_process.h"

namespace {

// VersionField returns the eighth comma-separated field, with the leading tag counted as the
// first. Later fields are ignored, and a reply with seven or fewer fields gives an empty string.
TEST(VersionField, IsTheEighthField) {
    const struct {
        std::string reply;
        std::string version;
    } rows[] = {
        {"$>JI,0000001,1,0,0,0,0,4.01", "4.01"},
        {"$>JI,0000001,1,0,0,0,0,4.01,", "4.01"},  // a trailing comma adds nothing
        {"$>JI,0000001,1,0,0,0,0,4.01,RK2,x", "4.01"},
        {"$>JI,1,,3,4,5,6,V7", "V7"},  // an empty field still counts
        {"$>JI,1,2,3,4,5,6", ""},
        {"$>JI,1,2,3,4,5,6,", ""},
        {"$>JI", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(rcvtool::VersionField(row.reply), row.version) << row.reply;
}

class VersionQuery : public ::testing::Test {
  protected:
    // Each test gets its own state folder and maps COM1 to a link path inside it. The terminal is
    // reset and built again only after the environment is set. The time scale matches the one the
    // receiver simulator is started with.
    void SetUp() override {
        char pattern[] = "/tmp/rcvtool-port-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        link = dir + "/com1";
        setenv("KVRIM_STATE", (dir + "/state").c_str(), 1);
        setenv("KVRIM_SET", ("serial.COM1=" + link).c_str(), 1);
        ce::ResetTerminal();
        ce::Terminal();
        ce::SetTimeScale(rcvtest::kLineTimeScale);
    }
    void TearDown() override {
        // Only KVRIM_SET is removed here; the next SetUp overwrites KVRIM_STATE.
        unsetenv("KVRIM_SET");
        std::filesystem::remove_all(dir);
    }
    std::string dir, link;
};

TEST_F(VersionQuery, ReplyIsFoundAmongOtherLines) {
    const struct {
        const char* name;
        std::vector<std::string> receiver;
        int result;
        std::string version;
    } rows[] = {
        {"plain", {"--version", "4.01"}, 0, "4.01"},
        {"with position output", {"--version", "4.01", "--fault-noise"}, 0, "4.01"},
        {"empty version", {"--version", ""}, 202, ""},
        {"receiver at another rate", {"--version", "4.01", "--baud", "115200"}, 201, ""},
    };
    // Each row starts its own RK2 receiver simulator on the link. Opening at 19200 succeeds even
    // when the receiver runs at another rate, and the query's result code tells the cases apart: 0
    // for success, 201 for the wrong rate, 202 for an empty version.
    for (const auto& row : rows) {
        auto options = row.receiver;
        options.insert(options.end(), {"--type", "RK2"});
        rcvtest::ReceiverProcess receiver(link, options, rcvtest::kLineTimeScale);
        ASSERT_TRUE(receiver.Ready()) << row.name;
        rcvtool::ReceiverPort port;
        ASSERT_EQ(port.Open(1, 19200), 0) << row.name;
        // Starting from "old" shows that every failing query clears the version.
        std::string version = "old";
        EXPECT_EQ(port.QueryFirmwareVersion(version), row.result) << row.name;
        EXPECT_EQ(version, row.version) << row.name;
    }
}

// Open returns 100 both for a port with no mapping and for COM1 before any receiver has created
// the link.
TEST_F(VersionQuery, PortWithoutDeviceDoesNotOpen) {
    rcvtool::ReceiverPort port;
    EXPECT_EQ(port.Open(3, 19200), 100);
    EXPECT_EQ(port.Open(1, 19200), 100) << "nothing behind COM1 yet";
}

}  // namespace
