// The keyboard and power driver: start-up failures from the profile, the state record, and the rule that
// every key state is reported exactly once however fast or slow the program reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "sim/keyboard/key_channel.h"

namespace {
using namespace ce;

// Each test gets a state folder named by the process id, overrides that make two starts fail and
// set keyboard type 2, and two pipes: `keys_` carries key records to the driver and `acks_`
// carries a byte back for each state the program reads.
class KeyboardDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetTimeScale(0.001);
        state_ = std::filesystem::temp_directory_path() / ("kvrim_keyboard_test_" + std::to_string(getpid()));
        setenv("KVRIM_STATE", state_.c_str(), 1);
        // Set before ResetTerminal, so the terminal it resets starts with these overrides.
        setenv("KVRIM_SET", "keyboard.init_failures=2;keyboard.type=2", 1);
        ResetTerminal();
        ASSERT_EQ(pipe(keys_), 0);
        ASSERT_EQ(pipe(acks_), 0);
        // The driver gets its read end of the key pipe and its write end of the acknowledgement
        // pipe as "read,write", e.g. descriptors 5 and 8 give "5,8".
        std::string channel = std::to_string(keys_[0]) + "," + std::to_string(acks_[1]);
        setenv(kvsim::kKeyboardFdsVariable, channel.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KVRIM_SET");
        std::filesystem::remove_all(state_);
    }

    // The assertion requires all 68 bytes of the record to go out in a single write.
    void Send(const kvsim::KeyRecord& record) { ASSERT_EQ(write(keys_[1], &record, sizeof record), 68); }
    bool Acknowledged() {
        // A zero timeout makes this true only when an acknowledgement is already waiting, and
        // reading that byte means each acknowledgement is counted once.
        pollfd ready{acks_[0], POLLIN, 0};
        if (poll(&ready, 1, 0) != 1) return false;
        uint8_t done = 0;
        return read(acks_[0], &done, 1) == 1;
    }
    // Waits (as the program's keyboard thread does) until the driver reports a change.
    int Status(uint8_t* state) {
        // FKBD_Status is asked after every wait, whether or not the event was set, so a missed
        // signal is still caught; up to 2000 waits of 50, then 0.
        for (int tries = 0; tries < 2000; ++tries) {
            keyEvent_.Wait(50);
            if (FKBD_Status(state)) return 1;
        }
        return 0;
    }

    std::filesystem::path state_;
    int keys_[2] = {-1, -1};
    int acks_[2] = {-1, -1};
    Event keyEvent_;
};

TEST_F(KeyboardDriverTest, ReportsEachKeyStateOnceAndKeepsItUntilRead) {
    // The override keyboard.init_failures=2 makes the first two starts return 0 and the third
    // return 1.
    EXPECT_EQ(FKBD_Init(&keyEvent_), 0) << "the profile lets two starts fail";
    EXPECT_EQ(FKBD_Init(&keyEvent_), 0);
    ASSERT_EQ(FKBD_Init(&keyEvent_), 1);

    uint8_t state[kKeyboardStateSize];
    // Even with no change to report, the buffer is filled, so the type byte already reads 2 from
    // the override.
    EXPECT_EQ(FKBD_Status(state), 0) << "nothing pressed yet";
    EXPECT_EQ(state[kKeyboardType], 2);

    kvsim::KeyRecord down;
    down.keys[5] = 1;
    Send(down);
    EXPECT_TRUE(keyEvent_.Wait(kInfinite)) << "a new state sets the program's event";
    // The state stays in the driver until it is read; it is not dropped or replaced while waiting.
    Sleep(500);  // however late the program reads, the key is still down
    EXPECT_EQ(FKBD_Status(state), 1);
    EXPECT_EQ(state[5], 1);
    // The acknowledgement is sent when the program reads the state, not when the driver receives
    // it.
    EXPECT_TRUE(Acknowledged()) << "the script learns that the program read it";
    EXPECT_EQ(FKBD_Status(state), 0) << "the same state is reported once";
    EXPECT_EQ(state[5], 1) << "and stays down";
    EXPECT_FALSE(Acknowledged());

    // Each record has only one field set, so key 5 is released in every case; a knob move of -1
    // reads as the byte 0xFF, and only knob moves and switch-off set a flag.
    const struct {
        const char* name;
        kvsim::KeyRecord record;
        uint8_t knob, switchOff, button, flags;
    } cases[] = {
        {"key up", kvsim::KeyRecord{}, 0, 0, 0, 0},
        {"knob forward",
         [] {
             kvsim::KeyRecord r;
             r.knobMove = 1;
             return r;
         }(),
         1, 0, 0, kKeyboardFlagKnobMoved},
        {"knob back",
         [] {
             kvsim::KeyRecord r;
             r.knobMove = -1;
             return r;
         }(),
         0xFF, 0, 0, kKeyboardFlagKnobMoved},
        {"knob button",
         [] {
             kvsim::KeyRecord r;
             r.knobButton = 1;
             return r;
         }(),
         0, 0, 1, 0},
        {"switch-off",
         [] {
             kvsim::KeyRecord r;
             r.switchOff = 1;
             return r;
         }(),
         0, 1, 0, kKeyboardFlagSwitchOff10},
    };
    for (const auto& c : cases) {
        Send(c.record);
        ASSERT_EQ(Status(state), 1) << c.name;
        EXPECT_EQ(state[5], 0) << c.name;
        EXPECT_EQ(state[kKeyboardKnobMove], c.knob) << c.name;
        EXPECT_EQ(state[kKeyboardSwitchOff], c.switchOff) << c.name;
        EXPECT_EQ(state[kKeyboardKnobButton], c.button) << c.name;
        EXPECT_EQ(state[kKeyboardFlags], c.flags) << c.name;
        EXPECT_EQ(state[kKeyboardType], 2) << c.name;
        EXPECT_TRUE(Acknowledged()) << c.name;
        // A second read reports no change: the knob byte goes back to 0, while the rest of the
        // state is kept.
        EXPECT_EQ(FKBD_Status(state), 0) << c.name;
        EXPECT_EQ(state[kKeyboardKnobMove], 0) << c.name << ": a knob movement is reported once";
    }
    // A null buffer returns 0.
    EXPECT_EQ(FKBD_Status(nullptr), 0);
    EXPECT_NE(PowerMonitor(300), nullptr);
    EXPECT_EQ(Power_Initiate_Shutdown(), 1);
}

}  // namespace
