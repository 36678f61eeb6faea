// Reading key scripts and turning their actions into key states.
#include "sim/kvrim-sim/key_script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kvsim {
namespace {

// Key indexes run from 0 to 63, matching KeyRecord::keys.
constexpr long kKeyCount = 64;
constexpr long kMaxKnobTurn = 1000;
// One day in milliseconds, 86400000, the largest wait a script may ask for.
constexpr long kMaxWait = 24L * 3600 * 1000;

// CR counts as a blank, so lines of a script with CR LF endings parse the same as LF ones.
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A whole decimal number (with an optional sign when `signedNumber`), or nothing.
std::optional<long> Number(std::string_view text, bool signedNumber) {
    // strtol would skip a leading blank and take a sign on its own, so both are refused here;
    // errno catches an overflowing value, and `end` must reach the last character, so "12x" fails.
    std::string digits(text);
    if (digits.empty() || (!signedNumber && (digits[0] == '+' || digits[0] == '-'))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(digits.c_str(), &end, 10);
    if (errno != 0 || end != digits.c_str() + digits.size() || digits[0] == ' ') return std::nullopt;
    return value;
}

// Each word of the script language, with the kind of operand that follows it.
struct Word {
    const char* name;
    ScriptAction action;
    enum Operand { None, KeyIndex, Movement, Milliseconds, Text } operand;
};

const Word kWords[] = {
    {"press", ScriptAction::Press, Word::KeyIndex},
    {"down", ScriptAction::Down, Word::KeyIndex},
    {"up", ScriptAction::Up, Word::KeyIndex},
    {"knob", ScriptAction::Knob, Word::Movement},
    {"knob-press", ScriptAction::KnobPress, Word::None},
    {"switch-off", ScriptAction::SwitchOff, Word::None},
    {"power-off", ScriptAction::PowerOff, Word::None},
    {"wait", ScriptAction::Wait, Word::Milliseconds},
    {"await", ScriptAction::Await, Word::Text},
};

// Fills the step's operand; returns the complaint when it does not fit.
std::string ReadOperand(const Word& word, std::string_view operand, ScriptStep& step) {
    // For KeyIndex and Milliseconds no sign is allowed, so negative values never reach the bounds
    // checks.
    switch (word.operand) {
        case Word::None:
            return operand.empty() ? "" : "\"" + std::string(word.name) + "\" takes nothing after it";
        case Word::Text:
            // The text is stored before the check, so an empty await still fills the step, but the
            // complaint rejects the whole line.
            step.text = std::string(operand);
            return operand.empty() ? "await needs a text" : "";
        case Word::KeyIndex: {
            auto key = Number(operand, false);
            if (!key || *key >= kKeyCount) return "key index must be 0 to 63";
            step.number = *key;
            return "";
        }
        case Word::Movement: {
            auto move = Number(operand, true);
            // The sign is optional: "3", "+3" and "-3" are accepted, 0 is not, since a knob step
            // must move.
            if (!move || *move == 0 || *move < -kMaxKnobTurn || *move > kMaxKnobTurn) {
                return "knob movement must be +N or -N, N from 1 to 1000";
            }
            step.number = *move;
            return "";
        }
        case Word::Milliseconds: {
            auto ms = Number(operand, false);
            if (!ms || *ms > kMaxWait) return "wait needs milliseconds from 0 to 86400000";
            step.number = *ms;
            return "";
        }
    }
    return "";
}

}  // namespace

// Blank and '#' lines give no steps and no error; the name runs to the first blank or tab and the
// operand is the trimmed rest, so "knob  -3" gives Knob with -3, and "knob-press" matches only its
// own word because names are compared whole.
KeyScript ParseKeyScriptLine(std::string_view text, int lineNumber) {
    std::string_view line = Trim(text);
    if (line.empty() || line[0] == '#') return {};
    size_t gap = line.find_first_of(" \t");
    std::string_view name = line.substr(0, gap);
    std::string_view operand = gap == std::string_view::npos ? std::string_view() : Trim(line.substr(gap));
    const Word* word = nullptr;
    for (const Word& candidate : kWords) {
        if (name == candidate.name) word = &candidate;
    }
    ScriptStep step;
    step.line = lineNumber;
    std::string complaint = "unknown action \"" + std::string(name) + "\"";
    if (word) {
        step.action = word->action;
        complaint = ReadOperand(*word, operand, step);
    }
    // A failing line gives no steps, only "line N: " and the reason.
    if (!complaint.empty()) return KeyScript{{}, "line " + std::to_string(lineNumber) + ": " + complaint};
    return KeyScript{{step}, ""};
}

// Line numbers count every line, blank and comment lines included; a final newline does not add an
// empty line, and the first bad line ends parsing with that line's error and none of the steps
// gathered so far.
KeyScript ParseKeyScript(std::string_view script) {
    KeyScript parsed;
    for (int lineNumber = 1; !script.empty(); ++lineNumber) {
        size_t end = script.find('\n');
        KeyScript line = ParseKeyScriptLine(script.substr(0, end), lineNumber);
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        if (!line.error.empty()) return line;
        parsed.steps.insert(parsed.steps.end(), line.steps.begin(), line.steps.end());
    }
    return parsed;
}

// Only the key states carry over; knob movement, switch-off and knob button start at zero in each
// record.
KeyRecord ScriptKeyboard::Current() const {
    KeyRecord record;
    std::memcpy(record.keys, keys_.data(), keys_.size());
    return record;
}

// keys_ persists across steps, so a Down holds its key in every later record until an Up; Press
// yields a down record and then an up one, and PowerOff, Wait and Await yield no records.
std::vector<KeyRecord> ScriptKeyboard::StatesFor(const ScriptStep& step) {
    std::vector<KeyRecord> states;
    auto key = static_cast<size_t>(step.number);
    switch (step.action) {
        case ScriptAction::Press:
            keys_[key] = 1;
            states.push_back(Current());
            keys_[key] = 0;
            states.push_back(Current());
            break;
        case ScriptAction::Down:
        case ScriptAction::Up:
            keys_[key] = step.action == ScriptAction::Down ? 1 : 0;
            states.push_back(Current());
            break;
        case ScriptAction::Knob:
            // One report per detent, so that each detent moves the program once.
            for (long i = 0; i < std::labs(step.number); ++i) {
                states.push_back(Current());
                states.back().knobMove = step.number > 0 ? 1 : -1;
            }
            break;
        case ScriptAction::KnobPress:
            // A pressed record followed by a released one, so the button is seen going down and
            // up.
            states.push_back(Current());
            states.back().knobButton = 1;
            states.push_back(Current());
            break;
        case ScriptAction::SwitchOff:
            // The switch-off request is set only in this one record and not kept in later ones.
            states.push_back(Current());
            states.back().switchOff = 1;
            break;
        default:
            break;
    }
    return states;
}

// Prompt "Ready" with keys {1, 2, 3} gives "await Ready\npress 1\npress 2\npress 3\n".
std::string TestKeyScript(const std::string& prompt, const std::array<int, 3>& keys) {
    std::string script = "await " + prompt + "\n";
    for (int key : keys) script += "press " + std::to_string(key) + "\n";
    return script;
}

}  // namespace kvsim
