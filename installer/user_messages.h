// How the installer's threads report to the main window: the status line (one line for the text area and,
// while a package runs, the protocol), the message text of an end message, and the user's answer.
//
// The status text is handed over whole: a writer puts a line in only when the previous one has been shown,
// and goes on only when the paint step has shown its own, so no line is lost or torn and the protocol
// written after a status line holds it. End messages are sent one at a time, each with its
// own message text, which travels with the message, so two threads can't mix their texts.
#pragma once
#include <cstdint>

#include "installer/language_text.h"
#include "platform/text.h"
#include "platform/window.h"

namespace installer {

// Messages of the main window.
enum MainWindowMessage : uint32_t {
    kShowList = ce::kWmUser + 0,
    kFatalEnd = ce::kWmUser + 1,
    kWarning = ce::kWmUser + 2,
    kQuestion = ce::kWmUser + 3,
    kInfoScreen = ce::kWmUser + 4,
    kErrorEndSwitchOff = ce::kWmUser + 5,
    kNoteEndSwitchOff = ce::kWmUser + 6,
    kNoteEnd = ce::kWmUser + 7,
    kWarningQuestion = ce::kWmUser + 8,
    kTimedSwitchOff = ce::kWmUser + 9,
    kTimedEnd = ce::kWmUser + 10,
    kError = ce::kWmUser + 11,
};

// Status line: hands `text` to the paint step, asks the main window to repaint and waits 20 ms.
void ShowStatusLine(ce::WStringView text);
// The language text of `key` formatted with `args` as a status line.
template <class... Args>
void ShowStatusText(ce::WStringView key, const Args&... args) {
    ShowStatusLine(FormatLanguageText(key, args...));
}

// End message: puts `text` into the message text and sends `message` to the main window synchronously.
void SendEndMessage(uint32_t message, ce::WStringView text);
// The same after clearing the box result; then waits (50 ms polling) until the main window has set it, and
// returns it (0 when the program ended meanwhile).
int AskUser(uint32_t message, ce::WStringView text);
// Waits until the box result is non-zero; returns it (0 when the program ended meanwhile).
int WaitForBoxResult();

// Main thread (paint step): the status line waiting to be shown, empty when none.
ce::WString PendingStatusText();
// Main thread: the line that PendingStatusText returned has been shown: the status text is empty again and its
// writer goes on. A line handed over after that read stays pending for the next paint step.
void StatusLineShown();
// Main thread: drops the pending status line (an end text replaces the text area); its writer goes on.
void DropStatusLine();
// True while a status line waits for the paint step.
bool StatusLinePending();
// Main thread: the message text that came with an end message (empty when none came).
ce::WString MessageTextOf(ce::LParam lParam);
// Main thread, at the end of the program: releases writers that wait for the paint step.
void ReleaseStatusWriters();

}  // namespace installer
