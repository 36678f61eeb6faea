// Which terminal identification file of a stick (Terminal\*.inf) takes a terminal model, and which test keys
// the installer asks its user for: the stick checker, kvrim-sim --identify and the matrix press these keys.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "sim/pkgcheck/terminal_model.h"

namespace pkgcheck {

// The key indices of the three test keys, in the order they are pressed.
using TestKeys = std::array<int, 3>;

struct Identification {
    bool needed = true;                 // false on terminals of variant 1, which are not identified
    std::vector<std::string> matching;  // the files that match when the user presses `asked`
    std::optional<TestKeys>
        asked;  // the keys pressed when asked (any when no file fits); none when not asked
    bool Identified() const { return !needed || matching.size() == 1; }
};

// Reads the identification files of the stick mounted as \<stickRoot> in the order the installer does: the
// user presses the keys of the first file whose properties fit, and every other one with the same keys
// matches as well.
Identification IdentifyModel(const TerminalModel& model, ce::WStringView stickRoot);

// The first line of the text that asks for the test keys (text_press_key of the stick's language file, up
// to its first line break or placeholder); a transcript line holding it shows that the installer waits.
std::string TestKeyPrompt(ce::WStringView stickRoot);

// "press K1, K2 and K3" for a status line or a message; "no keys" when none are asked.
std::string TestKeysText(const std::optional<TestKeys>& keys);

}  // namespace pkgcheck
