// The screens that only a person can leave, recognised from what the simulated display shows: a message box
// (nobody answers it in a run without keys), the package list left open for a choice, the installer's request
// for the test keys, the installer's Info screen (it ends only with Return), and the receiver update
// program's last screen (it waits for the terminal to be switched off).
#pragma once
#include <optional>
#include <string>

#include "sim/screen/screen_model.h"

namespace kvsim {

// What a run knows beyond the screen to tell whether nobody will go on: --answer answers every message box
// itself; the installer's request for the test keys waits for keys that no key script pressed.
struct WaitContext {
    bool boxesAnswered = false;
    std::string keyPrompt;  // the request's first line (pkgcheck::TestKeyPrompt); empty: not the installer
    std::string keysAsked;  // the keys that identify the terminal, "press 1, 2 and 3"
};

// What the screen waits for, in words for a report ("Info screen", "message box \"Hinweis\": …", "test keys:
// \"Please press …\" (press 1, 2 and 3)"); none while the program can still go on by itself.
std::optional<std::string> WaitingState(const ScreenState& screen, const WaitContext& context);

}  // namespace kvsim
