// The installer's full-screen main window: its creation (the start-up checks), the paint step, the end
// messages with their boxes and timers, the Info screen and the end of the program.
#pragma once
#include <functional>

#include "platform/window.h"

namespace installer {

constexpr char16_t kMainWindowClass[] = u"KVRIM_INSTSW";
constexpr char16_t kMainWindowTitle[] = u"kvrim_instsw";

// Timers of the main window.
constexpr uintptr_t kSwitchOffTimer = 10;
constexpr uintptr_t kEndTimer = 20;
constexpr uintptr_t kHornTimer = 30;
constexpr uintptr_t kProgressTimer = 50;
constexpr uint32_t kProgressPeriodMs = 250;

ce::LResult MainWindowProc(ce::Hwnd window, uint32_t message, ce::WParam wParam, ce::LParam lParam);

// Starts a thread of the program, joining those that ended; the rest are joined when the message loop has
// ended.
void StartProgramThread(std::function<void()> body);
void JoinProgramThreads();

}  // namespace installer
