// The terminal's keyboard and power driver (streamkbd.dll), linked as on the terminal (library kvsim_keyboard
// on the simulated terminal, where a key script of kvrim-sim plays the keys).
#pragma once
#include <cstdint>

#include "platform/thread.h"

namespace ce {

// The keyboard state record that FKBD_Status fills.
constexpr int kKeyboardStateSize = 71;
constexpr int kKeyboardKeyCount = 64;    // bytes 0 to 63: one per key, non-zero while pressed
constexpr int kKeyboardKnobMove = 64;    // signed knob movement since the last report
constexpr int kKeyboardSwitchOff = 65;   // non-zero: switch-off request
constexpr int kKeyboardKnobButton = 66;  // non-zero while the knob is pressed
constexpr int kKeyboardType = 67;        // 0 parallel, 1 matrix, 2 with rotary knob
constexpr int kKeyboardFlags = 68;
constexpr uint8_t kKeyboardFlagIgnore = 0x02;
constexpr uint8_t kKeyboardFlagSwitchOff8 = 0x08;
constexpr uint8_t kKeyboardFlagSwitchOff10 = 0x10;
constexpr uint8_t kKeyboardFlagKnobMoved = 0x40;

}  // namespace ce

extern "C" {
// Starts the driver; it sets `keyEvent` whenever the keyboard state changes. Non-zero on success.
int FKBD_Init(ce::Event* keyEvent);
// Fills `state` (kKeyboardStateSize bytes). Returns non-zero when the state changed since the last report,
// 0 when it did not (the record then holds the unchanged state, knob movement 0).
int FKBD_Status(uint8_t* state);
// Starts the power monitoring; returns its handle (non-null).
void* PowerMonitor(uint32_t value);
// Prepares switching off; non-zero on success.
int Power_Initiate_Shutdown(void);
// Switches the terminal off: the program ends here.
int Power_off(void);
}
