// Which physical keys are Return, Escape, Up and Down: the terminal identification files "*.inf" in the
// stick's Terminal folder, matched against the terminal's properties and three test keys that the user
// presses.
#pragma once
#include <array>
#include <cstdint>

#include "installer/installer_state.h"
#include "platform/keyboard.h"

namespace installer {

using KeyboardState = std::array<uint8_t, ce::kKeyboardStateSize>;

// Reads the keyboard state; true when it changed since the last report.
bool ReadKeyboardState(KeyboardState& state);
// True while a key (bytes 0 to 63) is down.
bool KeyActivity(const KeyboardState& state);
// The index of the first key that is down, -1 when none.
int FirstPressedKey(const KeyboardState& state);
// The switch-off request of the keyboard driver (flags 0x10 or 0x08, or byte 65).
bool SwitchOffRequested(const KeyboardState& state);

struct IdentificationResult {
    int identified = 0;        // 1: exactly one file matched and `keyCodes` holds its keys
    bool doubleMatch = false;  // two files matched
};

// Runs on the keyboard thread before the package list is shown.
IdentificationResult IdentifyTerminal(KeyCodes& keyCodes);

// The terminal variant number of the BIOS parameter block (bits 24 to 30 of the production variant).
int TerminalVariantNumber();

}  // namespace installer
