// Reading key scripts, and the key states that their actions send.
#include "sim/kvrim-sim/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using kvsim::KeyRecord;
using kvsim::ParseKeyScript;
using kvsim::ScriptAction;

TEST(KeyScript, ReadsEveryActionAndSkipsCommentsAndBlankLines) {
    auto script = ParseKeyScript(
        "# choose the second package\n"
        "\n"
        "press 13\r\n"
        "  down 0\n"
        "up 63\n"
        "knob +3\n"
        "knob -2\n"
        "knob-press\n"
        "switch-off\n"
        "wait 250\n"
        "await list \"Test\"  \n"
        "power-off");
    // An empty error text means the whole script parsed.
    ASSERT_EQ(script.error, "");
    struct Expected {
        ScriptAction action;
        long number;
        std::string text;
        int line;
    };
    // A knob's sign goes into `number` (+3 gives 3); actions that take no argument get number 0
    // and empty text, and await keeps its quotes but drops the trailing spaces.
    const std::vector<Expected> expected = {
        {ScriptAction::Press, 13, "", 3},
        {ScriptAction::Down, 0, "", 4},
        {ScriptAction::Up, 63, "", 5},
        {ScriptAction::Knob, 3, "", 6},
        {ScriptAction::Knob, -2, "", 7},
        {ScriptAction::KnobPress, 0, "", 8},
        {ScriptAction::SwitchOff, 0, "", 9},
        {ScriptAction::Wait, 250, "", 10},
        {ScriptAction::Await, 0, "list \"Test\"", 11},
        {ScriptAction::PowerOff, 0, "", 12},
    };
    ASSERT_EQ(script.steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(script.steps[i].action, expected[i].action) << "step " << i;
        EXPECT_EQ(script.steps[i].number, expected[i].number) << "step " << i;
        EXPECT_EQ(script.steps[i].text, expected[i].text) << "step " << i;
        EXPECT_EQ(script.steps[i].line, expected[i].line) << "step " << i;
    }
}

TEST(KeyScript, RefusesBadLinesNamingThem) {
    // Keys run from 0 to 63, knob moves need an explicit sign with N from 1 to 1000, and waits run
    // from 0 to 86400000 ms; a bare "press" or "5x" fails the key rule.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"press 64", "line 1: key index must be 0 to 63"},
        {"press -1", "line 1: key index must be 0 to 63"},
        {"press", "line 1: key index must be 0 to 63"},
        {"wait 10\ndown 5x", "line 2: key index must be 0 to 63"},
        {"knob 0", "line 1: knob movement must be +N or -N, N from 1 to 1000"},
        {"knob +1001", "line 1: knob movement must be +N or -N, N from 1 to 1000"},
        {"wait -5", "line 1: wait needs milliseconds from 0 to 86400000"},
        {"await", "line 1: await needs a text"},
        {"knob-press 3", "line 1: \"knob-press\" takes nothing after it"},
        {"# fine\npush 3", "line 2: unknown action \"push\""},
    };
    // One bad line rejects the whole script: the error names its 1-based line and no steps are
    // returned, even when earlier lines were valid, as in "wait 10\ndown 5x".
    for (const auto& [text, error] : cases) {
        auto script = ParseKeyScript(text);
        EXPECT_EQ(script.error, error) << text;
        EXPECT_TRUE(script.steps.empty()) << text;
    }
}

// The keys that are down in a state, and its other bytes, as one comparable text.
std::string Describe(const KeyRecord& record) {
    // Keys are listed in ascending order, then the knob, button and switch fields, e.g. key 7
    // alone down gives "key7 knob0 button0 off0".
    std::string text;
    for (int key = 0; key < 64; ++key) {
        if (record.keys[key]) text += "key" + std::to_string(key) + " ";
    }
    return text + "knob" + std::to_string(record.knobMove) + " button" + std::to_string(record.knobButton) +
           " off" + std::to_string(record.switchOff);
}

TEST(KeyScript, EachActionSendsTheStatesThatMakeItHappenOnce) {
    auto script =
        ParseKeyScript("down 7\npress 3\nknob -2\nknob-press\nswitch-off\nup 7\nwait 5\nawait x\npower-off");
    ASSERT_EQ(script.error, "");
    // Key 7 stays in every state until "up 7"; press sends down then up; knob -2 sends two states
    // of -1 each; knob-press sends button 1 then 0; switch-off sends one state and is not held;
    // wait, await and power-off send none.
    const std::vector<std::vector<std::string>> expected = {
        {"key7 knob0 button0 off0"},
        {"key3 key7 knob0 button0 off0", "key7 knob0 button0 off0"},
        {"key7 knob-1 button0 off0", "key7 knob-1 button0 off0"},
        {"key7 knob0 button1 off0", "key7 knob0 button0 off0"},
        {"key7 knob0 button0 off1"},
        {"knob0 button0 off0"},
        {},
        {},
        {},
    };
    // One keyboard serves every step, so keys held by earlier steps carry into the states of later
    // ones.
    kvsim::ScriptKeyboard keyboard;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<std::string> sent;
        for (const auto& state : keyboard.StatesFor(script.steps[i])) sent.push_back(Describe(state));
        EXPECT_EQ(sent, expected[i]) << "line " << script.steps[i].line;
    }
}

}  // namespace
