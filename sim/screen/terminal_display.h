// The display of the terminal that kvrim-sim has booted, and the keys of its keyboard as the stick's
// terminal identification file names them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/screen/screen_model.h"

namespace kvsim {

// From the terminal's profile: size, colour depth, display type; the layout by the program that runs.
DisplaySetup TerminalDisplay(const std::string& programName);

// Key indices of the terminal's keys; nothing for a key the layout does not name.
struct KeyLayout {
    std::string model;  // the terminal's hardware identifier
    std::string file;   // the identification file that names the keys, empty when none does
    std::optional<int> returnKey, escapeKey, upKey, downKey;
    std::vector<int> testKeys;  // the keys the installer asks for to identify the terminal; empty when none
};

// The layout of the identification file in <stick>/Terminal whose TerminalID is the terminal's hardware
// identifier (bios.text_identifier of the profile).
KeyLayout TerminalKeyLayout(const std::string& stickDir);

}  // namespace kvsim
