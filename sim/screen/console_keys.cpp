// Console keys to the simulated terminal's keyboard.
#include "sim/screen/console_keys.h"

namespace kvsim {
namespace {

// number stays 0 for actions that carry none.
ScriptStep Step(ScriptAction action, long number = 0) {
    ScriptStep step;
    step.action = action;
    step.number = number;
    return step;
}

// 'c' gives 10 + 2 = 12 and 'C' gives 36 + 2 = 38. Any other character has no key.
std::optional<int> KeyOfCharacter(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return kLetterKeys + (c - 'a');
    if (c >= 'A' && c <= 'Z') return kCapitalKeys + (c - 'A');
    return std::nullopt;
}

// Reverses KeyOfCharacter. Every index at or above kCapitalKeys is taken as a capital: 38 gives
// 'C'.
char CharacterOfKey(int index) {
    if (index < kLetterKeys) return static_cast<char>('0' + index);
    if (index < kCapitalKeys) return static_cast<char>('a' + index - kLetterKeys);
    return static_cast<char>('A' + index - kCapitalKeys);
}

// A key the layout lacks adds nothing to the help.
void NameKey(std::string& help, const char* name, const std::optional<int>& index) {
    if (index) help += std::string(name) + "=" + CharacterOfKey(*index) + " ";
}

}  // namespace

// Up and Left both turn the knob back; Down and Right turn it forward. Escape without a layout
// escape key, characters outside 0-9a-zA-Z, None and Resize all give no steps.
std::vector<ScriptStep> StepsForConsoleKey(const ConsoleKey& key, const KeyLayout& layout) {
    switch (key.kind) {
        case ConsoleKeyKind::Up:
        case ConsoleKeyKind::Left:
            return {Step(ScriptAction::Knob, -1)};  // turned back: the installer's Up
        case ConsoleKeyKind::Down:
        case ConsoleKeyKind::Right:
            return {Step(ScriptAction::Knob, 1)};
        case ConsoleKeyKind::Enter:
            return {Step(ScriptAction::KnobPress)};
        case ConsoleKeyKind::Escape:
            if (!layout.escapeKey) return {};
            return {Step(ScriptAction::Press, *layout.escapeKey)};
        case ConsoleKeyKind::SwitchOff:
            return {Step(ScriptAction::SwitchOff)};
        case ConsoleKeyKind::PowerOff:
            return {Step(ScriptAction::PowerOff)};
        case ConsoleKeyKind::Character:
            if (auto index = KeyOfCharacter(key.character)) return {Step(ScriptAction::Press, *index)};
            return {};
        case ConsoleKeyKind::None:
        case ConsoleKeyKind::Resize:
            break;
    }
    return {};
}

// The order is model (or "terminal") and display size, then fixed key meanings. Escape is shown by
// key number, while the named and identify keys are shown as the console characters that press
// them.
std::string ConsoleKeyHelp(const KeyLayout& layout, const DisplaySetup& display) {
    std::string model = layout.model.empty() ? "terminal" : layout.model;
    std::string help = model + " " + std::to_string(display.width) + "x" + std::to_string(display.height) +
                       " | arrows:knob Enter:push ";
    help += layout.escapeKey ? "Esc:key " + std::to_string(*layout.escapeKey) + " " : "Esc:- ";
    help += "0-9a-zA-Z:keys 0-61 ";
    NameKey(help, "Return", layout.returnKey);
    NameKey(help, "Up", layout.upKey);
    NameKey(help, "Down", layout.downKey);
    if (!layout.testKeys.empty()) {
        help += "identify:";
        for (int key : layout.testKeys) help += std::string(" ") + CharacterOfKey(key);
        help += " ";
    }
    return help + "F10:switch-off F12:power-off";
}

}  // namespace kvsim
