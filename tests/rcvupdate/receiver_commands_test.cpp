// The receiver's command mode: type letters, waiting for replies in noise, connecting and the baud search.
#include "rcvupdate/receiver_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/host.h"
#include "platform/terminal.h"
#include "rcv_fixtures.h"

namespace {

using rcvtest::ScriptedLink;

class ReceiverCommands : public ::testing::Test {
  protected:
    // Small enough that timeouts pass quickly, large enough that a busy machine does not fake a silent line.
    void SetUp() override { ce::SetTimeScale(0.01); }
};

// Only the exact upper-case three-letter names give a nonzero code. A wrong digit ("RK3", "TM6"),
// lower case ("rk2") or a name cut short by a zero byte ("RK\0") all give 0.
TEST_F(ReceiverCommands, TypeLettersGiveTheirCode) {
    const struct {
        const char* letters;
        int code;
    } rows[] = {{"RKA", 1}, {"RK1", 2}, {"RKK", 3}, {"RK2", 5}, {"TM2", 6}, {"TM3", 7},
                {"TM4", 8}, {"TM5", 9}, {"RK3", 0}, {"rk2", 0}, {"TM6", 0}, {"RK\0", 0}};
    for (const auto& row : rows) {
        // ReceiverCodeOf takes raw bytes, so each C string is reinterpreted as uint8_t. Each
        // string literal carries a terminating zero, so even "RK\0" offers three readable bytes.
        EXPECT_EQ(rcvupdate::ReceiverCodeOf(reinterpret_cast<const uint8_t*>(row.letters)), row.code)
            << row.letters;
    }
}

// WaitForSequence matches the sequence byte by byte. A byte that breaks a partial match is dropped
// rather than tried as a new start. So in "$>$>\r\n" the second '$' ends the first attempt and the
// prompt is never completed. An empty queue, or a prompt missing its '\n', runs out the wait and
// gives false.
TEST_F(ReceiverCommands, PromptIsFoundAfterOtherOutputOnly) {
    const struct {
        std::string received;
        bool found;
    } rows[] = {
        {"$>\r\n", true},         {"$JOFF\r\n$>\r\n", true},  // the receiver's echo comes first
        {"$>$>\r\n", false},       // the second '$' breaks the match and is not tried again
        {"$>$>\r\n$>\r\n", true},  // a complete prompt later is found
        {"$>\r", false},          {"", false},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.Queue(row.received);
        // The sequence length is passed explicitly (4 for "$>\r\n"), and 300 is the wait.
        EXPECT_EQ(rcvupdate::WaitForSequence(link, reinterpret_cast<const uint8_t*>("$>\r\n"), 4, 300),
                  row.found)
            << row.received;
    }
}

// Unlike WaitForSequence, WaitForText finds the prompt after arbitrary output, including a '$'
// that starts a reply which is then broken. The case "$" + 28 'a' + "$>\r\n" is 33 bytes. Two
// hundred '$' bytes never contain the full text, so the wait ends with false.
TEST_F(ReceiverCommands, TextIsFoundInsideNoisyReplies) {
    const std::string nmea = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const struct {
        const char* name;
        std::string received;
        bool found;
    } rows[] = {
        {"plain prompt", "$>\r\n", true},
        {"after position output", nmea + "$>\r\n", true},
        {"after bytes without reply start", std::string(50, 'x') + "$>\r\n", true},
        {"reply start inside a full buffer", "$" + std::string(28, 'a') + "$>\r" + "\n", true},
        {"prompt without its line end", nmea + "$>\r", false},
        {"only noise", std::string(200, '$'), false},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.Queue(row.received);
        EXPECT_EQ(rcvupdate::WaitForText(link, "$>\r\n", 2000), row.found) << row.name;
    }
}

// onWrite queues a prompt in reply to every write. Connect's success therefore rests on what it
// sends and on the rate it sets, both checked below.
TEST_F(ReceiverCommands, ConnectSendsTheConnectTextAtTheRate) {
    ScriptedLink link;
    link.onWrite = [](ScriptedLink& self, const rcvtest::Bytes&) { self.Queue("$>\r\n"); };
    EXPECT_TRUE(rcvupdate::Connect(link, 57600, 10000));
    EXPECT_EQ(std::string(link.written.begin(), link.written.end()), "\r\n$JCONN,X\r\n$JOFF\r\n");
    EXPECT_EQ(link.baud, 57600u);
}

// In this test the prompt is queued only while the link runs at 19200. Success together with an
// empty rates list shows that Connect, given a rate outside its list, leaves the port's rate
// unchanged.
TEST_F(ReceiverCommands, ConnectAtARateOutsideTheListRunsAtThePortsRate) {
    ScriptedLink link;
    link.onWrite = [](ScriptedLink& self, const rcvtest::Bytes&) {
        if (self.baud == 19200) self.Queue("$>\r\n");
    };
    EXPECT_TRUE(rcvupdate::Connect(link, 12345, 1000));
    EXPECT_TRUE(link.rates.empty());
}

// The search tries rates in a fixed order: 19200, then 115200, then 57600. It stops at the first
// rate whose probe is answered, so the rate stays set on the link.
TEST_F(ReceiverCommands, BaudSearchStopsAtTheReceiversRate) {
    ScriptedLink link;
    link.onWrite = [](ScriptedLink& self, const rcvtest::Bytes&) {
        if (self.baud == 57600) self.Queue("$>\r\n");
    };
    ASSERT_TRUE(rcvupdate::SearchBaud(link));
    EXPECT_EQ(link.GetBaud(), 57600u);
    EXPECT_EQ(link.rates, (std::vector<uint32_t>{19200, 115200, 57600}));
}

// With no answers, each of the 16 passes sends six $JCONN probes, one per rate in a pass, for 96
// in all.
TEST_F(ReceiverCommands, BaudSearchWithoutReceiverGivesUpAfterSixteenPasses) {
    ScriptedLink link;
    EXPECT_FALSE(rcvupdate::SearchBaud(link));
    size_t attempts = 0;
    const std::string text(link.written.begin(), link.written.end());
    for (size_t at = text.find("$JCONN"); at != std::string::npos; at = text.find("$JCONN", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 16u * 6u);
}

TEST_F(ReceiverCommands, BaudSearchSkipsRatesThePortCannotRun) {
    // The vector is static because the echo callback is a lambda without captures.
    static std::vector<std::string> debugLines;
    debugLines.clear();
    char pattern[] = "/tmp/rcvupdate-search-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The terminal is reset with KVRIM_STATE pointing at a fresh temporary directory. The clock
    // scale is set again after that reset.
    setenv("KVRIM_STATE", pattern, 1);
    ce::ResetTerminal();
    ce::SetTimeScale(0.01);
    ce::host::SetDebugEcho([](std::string_view line) { debugLines.emplace_back(line); });
    ScriptedLink link;
    link.refusedRates = {14400};
    EXPECT_FALSE(rcvupdate::SearchBaud(link));
    ce::host::SetDebugEcho(nullptr);
    std::filesystem::remove_all(pattern);
    unsetenv("KVRIM_STATE");

    // A pass with 14400 refused by the port: five rates instead of six, in this order.
    const std::vector<uint32_t> pass = {19200, 115200, 57600, 9600, 38400};
    ASSERT_EQ(link.rates.size(), 16u * pass.size());
    for (size_t i = 0; i < link.rates.size(); ++i) EXPECT_EQ(link.rates[i], pass[i % pass.size()]) << i;
    const std::string text(link.written.begin(), link.written.end());
    size_t probes = 0;
    for (size_t at = text.find("$JCONN"); at != std::string::npos; at = text.find("$JCONN", at + 1)) ++probes;
    // A refused rate sends no probe at all, so the count is 16 × 5 = 80 rather than 96.
    EXPECT_EQ(probes, 16u * pass.size()) << "no probe goes out at the previous rate instead";
    // Sixteen refusals produce exactly one debug line, so the refusal is reported once per search.
    EXPECT_EQ(debugLines,
              std::vector<std::string>{"baud search: the port cannot run 14400 baud, that probe is skipped"});
}

// Identify sends "\r\n$JT\r\n" and reads three letters after "$>JT,". An echoed "$JT\r\n" before
// that is skipped, and so is text after the letters up to the line end. "RK\r" is read as the
// letters, which then lack their line end, so it gives 0. A reply with no line end at all also
// gives 0.
TEST_F(ReceiverCommands, IdentifyReadsTheTypeLetters) {
    const struct {
        std::string reply;
        int code;
    } rows[] = {
        {"$>JT,RK2\r\n", 5},
        {"$JT\r\n$>JT,TM4\r\n", 8},
        {"$>JT,RK2_OEM,2\r\n", 5},  // more text before the line end is skipped
        {"$>JT,XYZ\r\n", 0},
        {"$>JT,RK\r\n", 0},  // the line end is taken as a letter, the real end is missing
        {"$>JT,RK2", 0},
        {"", 0},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.onWrite = [&row](ScriptedLink& self, const rcvtest::Bytes&) { self.Queue(row.reply); };
        EXPECT_EQ(rcvupdate::Identify(link), row.code) << row.reply;
        EXPECT_EQ(std::string(link.written.begin(), link.written.end()), "\r\n$JT\r\n");
    }
}

}  // namespace
