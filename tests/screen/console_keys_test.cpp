// Console keys to the terminal's keyboard, and the status line that tells them.
#include "sim/screen/console_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kvsim::ConsoleKey;
using kvsim::ConsoleKeyKind;
using kvsim::ScriptAction;

// Checks how kvsim::StepsForConsoleKey turns a console key into script steps, using the fixed key
// layout that Layout() builds. Arrows become knob turns of -1 or +1, Enter the knob press, Escape
// a press of the layout's escape key, and digits and letters a key press numbered 0 to 9, 10 to 35
// for a to z, and 36 to 61 for A to Z. Other keys give no step. The last test checks that
// ConsoleKeyHelp writes the layout's model, the default display's size and the key names into the
// status line.
kvsim::KeyLayout Layout() {
    kvsim::KeyLayout layout;
    layout.model = "KV_RIM_3 QX";
    // These four key numbers are what the status line shows as characters by the same numbering as
    // the Character cases: a is 10, so key 20 is k, 22 is m and 23 is n, which gives the
    // "Return=k", "Up=m" and "Down=n" that the last test expects.
    layout.returnKey = 20;
    layout.escapeKey = 21;
    layout.upKey = 22;
    layout.downKey = 23;
    return layout;
}

TEST(ConsoleKeys, EachKeyGivesItsStep) {
    struct Case {
        ConsoleKey key;
        ScriptAction action;
        long number;
    };
    // Up and Left both turn the knob back by one, and Down and Right turn it on by one; each case
    // expects exactly one step.
    const std::vector<Case> cases = {
        {{ConsoleKeyKind::Up}, ScriptAction::Knob, -1},
        {{ConsoleKeyKind::Left}, ScriptAction::Knob, -1},
        {{ConsoleKeyKind::Down}, ScriptAction::Knob, 1},
        {{ConsoleKeyKind::Right}, ScriptAction::Knob, 1},
        {{ConsoleKeyKind::Enter}, ScriptAction::KnobPress, 0},
        {{ConsoleKeyKind::Escape}, ScriptAction::Press, 21},
        {{ConsoleKeyKind::SwitchOff}, ScriptAction::SwitchOff, 0},
        {{ConsoleKeyKind::PowerOff}, ScriptAction::PowerOff, 0},
        {{ConsoleKeyKind::Character, '0'}, ScriptAction::Press, 0},
        {{ConsoleKeyKind::Character, '9'}, ScriptAction::Press, 9},
        {{ConsoleKeyKind::Character, 'a'}, ScriptAction::Press, 10},
        {{ConsoleKeyKind::Character, 'z'}, ScriptAction::Press, 35},
        {{ConsoleKeyKind::Character, 'A'}, ScriptAction::Press, 36},
        {{ConsoleKeyKind::Character, 'Z'}, ScriptAction::Press, 61},
    };
    for (const auto& c : cases) {
        auto steps = kvsim::StepsForConsoleKey(c.key, Layout());
        // ASSERT_EQ ends the whole test at the first case with the wrong count, so steps[0] is
        // never read from an empty vector. The messages print the kind as an integer and the
        // character, to name the failing case.
        ASSERT_EQ(steps.size(), 1u) << static_cast<int>(c.key.kind) << " " << c.key.character;
        EXPECT_EQ(steps[0].action, c.action) << static_cast<int>(c.key.kind) << " " << c.key.character;
        EXPECT_EQ(steps[0].number, c.number) << static_cast<int>(c.key.kind) << " " << c.key.character;
    }
}

TEST(ConsoleKeys, KeysThatDoNothing) {
    // A default KeyLayout has no Escape key here, so Escape gives no step at all rather than a
    // press of some number.
    kvsim::KeyLayout none;
    EXPECT_TRUE(kvsim::StepsForConsoleKey({ConsoleKeyKind::Escape}, none).empty())
        << "no layout, no Escape key";
    // Characters outside 0-9, a-z and A-Z map to no terminal key.
    for (char c : {' ', '-', '#', '~'})
        EXPECT_TRUE(kvsim::StepsForConsoleKey({ConsoleKeyKind::Character, c}, Layout()).empty()) << c;
    EXPECT_TRUE(kvsim::StepsForConsoleKey({ConsoleKeyKind::None}, Layout()).empty());
    // None and Resize come from the console itself and stand for no terminal key.
    EXPECT_TRUE(kvsim::StepsForConsoleKey({ConsoleKeyKind::Resize}, Layout()).empty());
}

TEST(ConsoleKeys, StatusLineNamesTheModelAndTheKeys) {
    kvsim::DisplaySetup display;
    std::string help = kvsim::ConsoleKeyHelp(Layout(), display);
    for (const char* part : {"KV_RIM_3 QX 800x480", "Esc:key 21", "Return=k", "Up=m", "Down=n",
                             "F10:switch-off", "F12:power-off"})
        EXPECT_NE(help.find(part), std::string::npos) << part << " in " << help;
    // With an empty layout the Escape entry is still printed, as "Esc:-", instead of a key number.
    EXPECT_NE(kvsim::ConsoleKeyHelp({}, display).find("Esc:-"), std::string::npos);
}

}  // namespace
