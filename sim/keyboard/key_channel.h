// The channel between kvrim-sim's key script and the keyboard driver inside the program's process.
//
// kvrim-sim opens two pipes and passes the program's ends in KVRIM_KEYBOARD_FDS ("KEYS,ACKS"): it writes one
// KeyRecord (the whole state of the keys) into KEYS for each change, and the driver writes one byte into ACKS
// when FKBD_Status has reported that state to the program. kvrim-sim sends the next state only after that
// byte, so every state, and with it every press, reaches the program exactly once however fast or slow it
// polls.
#pragma once
#include <cstdint>

namespace kvsim {

constexpr const char* kKeyboardFdsVariable = "KVRIM_KEYBOARD_FDS";

struct KeyRecord {
    uint8_t keys[64] = {};   // non-zero while the key is down
    int8_t knobMove = 0;     // knob movement of this report
    uint8_t switchOff = 0;   // switch-off request
    uint8_t knobButton = 0;  // knob push button down
    uint8_t reserved = 0;
};
static_assert(sizeof(KeyRecord) == 68, "one record per pipe write, never split");

}  // namespace kvsim
