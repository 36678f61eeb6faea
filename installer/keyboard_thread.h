// The keyboard thread (identifies the terminal, then turns the keyboard driver's keys and knob into Return,
// Escape, Up and Down for the window in front) and the message thread (reports a start-up problem).
#pragma once

namespace installer {

void RunKeyboardThread();
void RunMessageThread(int startupProblem);

}  // namespace installer
