// The keys of the console (the terminal emulator kvrim-sim runs in) and what each does on the simulated
// terminal: arrows turn the knob, Enter presses it, Escape, digits and letters press keys of the terminal's
// keyboard, F10 is the switch-off request and F12 (or Ctrl-C) takes the power away.
#pragma once
#include <string>
#include <vector>

#include "sim/kvrim-sim/key_script.h"
#include "sim/screen/terminal_display.h"

namespace kvsim {

enum class ConsoleKeyKind {
    None,
    Resize,
    Up,
    Down,
    Left,
    Right,
    Enter,
    Escape,
    SwitchOff,
    PowerOff,
    Character
};

struct ConsoleKey {
    ConsoleKeyKind kind = ConsoleKeyKind::None;
    char character = 0;  // for Character
};

// Digits 0-9 are keys 0-9, a-z keys 10-35, A-Z keys 36-61.
constexpr int kLetterKeys = 10;
constexpr int kCapitalKeys = 36;

// The key script steps of one console key; none for a key that does nothing.
std::vector<ScriptStep> StepsForConsoleKey(const ConsoleKey& key, const KeyLayout& layout);

// The status line: the terminal model and what the keys do.
std::string ConsoleKeyHelp(const KeyLayout& layout, const DisplaySetup& display);

}  // namespace kvsim
