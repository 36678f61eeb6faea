// The screens that only a person can leave, recognised from what the simulated display shows: a message box
// (nobody answers it in a run without keys), the package list left open for a choice, the installer's Info
// screen (it ends only with Return), and the receiver update program's last screen (it waits for the terminal
// to be switched off).
#pragma once
#include <optional>
#include <string>

#include "sim/screen/screen_model.h"

namespace kvsim {

// What the screen waits for, in words for a report ("Info screen", "message box \"Hinweis\": …"); none
// while the program can still go on by itself. With `boxesAnswered` a message box is answered by the run
// itself (kvrim-sim --answer) and waits for nobody.
std::optional<std::string> WaitingState(const ScreenState& screen, bool boxesAnswered);

}  // namespace kvsim
