// Key scripts of kvrim-sim: one action a line (press N, down N, up N, knob +N/-N, knob-press, switch-off,
// power-off, wait MS, await TEXT, # comment), and the key states that each action sends to the keyboard
// driver.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sim/keyboard/key_channel.h"

namespace kvsim {

enum class ScriptAction { Press, Down, Up, Knob, KnobPress, SwitchOff, PowerOff, Wait, Await };

struct ScriptStep {
    ScriptAction action = ScriptAction::Wait;
    long number = 0;   // key index, knob movement or milliseconds
    std::string text;  // the text of await
    int line = 0;      // line in the script, from 1
};

struct KeyScript {
    std::vector<ScriptStep> steps;
    std::string error;  // "line N: ..." when the script can't be used; steps are then empty
};

KeyScript ParseKeyScript(std::string_view script);
// One line of a script that comes line by line (from a keyboard); a comment or blank line gives no step.
KeyScript ParseKeyScriptLine(std::string_view line, int lineNumber);

// The script that answers the installer's question for the test keys of the identification: waits for
// `prompt` (the first line of the text that asks for them) and presses the three keys.
std::string TestKeyScript(const std::string& prompt, const std::array<int, 3>& keys);

// The keyboard as the script leaves it: keys held down stay down from one action to the next.
class ScriptKeyboard {
  public:
    // The key states that the step sends, in order (none for wait, await and power-off).
    std::vector<KeyRecord> StatesFor(const ScriptStep& step);

  private:
    KeyRecord Current() const;
    std::array<uint8_t, 64> keys_{};
};

}  // namespace kvsim
