/*
 * Runs the keyboard thread and the message thread. The keyboard thread starts in one of three
 * ways: variant 1 shows the list at once, other variants identify the terminal, and a start-up
 * problem only reads the first state. It then polls the driver, injects keys for new presses and
 * knob moves, and ends on a switch-off request or at the program's end.
 */
#include "installer/keyboard_thread.h"

#include "installer/installer_state.h"
#include "installer/terminal_identification.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace installer {
namespace {

constexpr uint32_t kKeyboardPollMs = 50;
constexpr uint32_t kUnknownTerminalWaitMs = 2500;
constexpr uint32_t kSwitchOffGraceMs = 2000;

void PostToMainWindow(uint32_t message) {
    if (ce::Hwnd main = State().mainWindow.load()) ce::PostMessage(main, message, 0, 0);
}

// The keyboard state is taken as the previous state just before the list or the Info screen shows, so a key
// that the user presses as soon as they show is a new key.
void ShowNext(uint32_t message, KeyboardState& previous) {
    ReadKeyboardState(previous);
    PostToMainWindow(message);
}

// Returns whether the terminal was identified; false also when the thread must end (a start-up problem).
bool IdentifyOrShowInfo(KeyCodes& keyCodes, KeyboardState& previous, bool& endThread) {
    InstallerState& state = State();
    IdentificationResult result = IdentifyTerminal(keyCodes);
    // Identification may take a while. A start-up problem, or the program ending, during it stops
    // the thread before any screen is posted.
    if (state.startupProblem.load() != kNoStartupProblem || ProgramEnding()) {
        endThread = true;
        return false;
    }
    if (result.identified) {
        ShowNext(kShowList, previous);
        return true;
    }
    ShowStatusText(result.doubleMatch ? u"text_device_double" : u"text_device_unknown");
    ce::Sleep(kUnknownTerminalWaitMs);
    ShowNext(kInfoScreen, previous);
    // When the state just read has the switch-off flag and a non-zero switch-off byte, the thread
    // waits another 2 s before its loop.
    if ((previous[ce::kKeyboardFlags] & ce::kKeyboardFlagSwitchOff10) && previous[ce::kKeyboardSwitchOff])
        ce::Sleep(kSwitchOffGraceMs);
    return false;
}

bool NewlyPressed(const KeyboardState& now, const KeyboardState& previous, int key) {
    if (key < 0 || key >= ce::kKeyboardKeyCount) return false;
    size_t index = static_cast<size_t>(key);
    // Any change to a non-zero value counts, including from one non-zero value to another. An
    // index out of range never counts.
    return now[index] != 0 && now[index] != previous[index];
}

void InjectKeys(const KeyboardState& now, const KeyboardState& previous, const KeyCodes& keyCodes,
                bool identified) {
    InstallerState& state = State();
    if (now[ce::kKeyboardFlags] & ce::kKeyboardFlagKnobMoved) {
        // The move is a signed byte and gives one key per state, whatever its size: 0xFE (-2)
        // gives a single Up.
        auto movement = static_cast<int8_t>(now[ce::kKeyboardKnobMove]);
        if (movement > 0) ce::InjectKey(ce::kVkDown);
        if (movement < 0) ce::InjectKey(ce::kVkUp);
    }
    if (now[ce::kKeyboardKnobButton] != 0 &&
        now[ce::kKeyboardKnobButton] != previous[ce::kKeyboardKnobButton])
        ce::InjectKey(ce::kVkReturn);
    if (identified) {
        const std::pair<int, uint32_t> keys[] = {{keyCodes.keyReturn, ce::kVkReturn},
                                                 {keyCodes.keyEsc, ce::kVkEscape},
                                                 {keyCodes.keyUp, ce::kVkUp},
                                                 {keyCodes.keyDown, ce::kVkDown}};
        for (const auto& [index, virtualKey] : keys) {
            if (index != kIgnoredKey && NewlyPressed(now, previous, index)) ce::InjectKey(virtualKey);
        }
        return;
    }
    // For an unidentified terminal, the first pressed key's number is stored and the main window
    // repainted without erasing. With no key pressed, the stored number stays.
    int pressed = FirstPressedKey(now);
    if (pressed >= 0) state.keyNumber = pressed;
    if (ce::Hwnd main = state.mainWindow.load()) ce::InvalidateRect(main, nullptr, false);
}

}  // namespace

void RunKeyboardThread() {
    InstallerState& state = State();
    ce::Sleep(kKeyboardPollMs);
    KeyCodes keyCodes;
    bool identified = false;
    KeyboardState previous{};
    // With a start-up problem the list is not shown: the message thread reports the problem.
    bool startupProblem = state.startupProblem.load() != kNoStartupProblem;
    if (!startupProblem && state.variant.load() == 1) {
        ShowNext(kShowList, previous);
    } else if (!startupProblem) {
        bool endThread = false;
        identified = IdentifyOrShowInfo(keyCodes, previous, endThread);
        if (endThread) return;
    } else {
        ReadKeyboardState(previous);
    }
    while (!ProgramEnding()) {
        // Wakes on keyEvent or after 50 ms. A failed read skips that state and keeps the previous
        // one.
        state.keyEvent.Wait(kKeyboardPollMs);
        KeyboardState now{};
        if (!ReadKeyboardState(now)) continue;
        if (state.variant.load() == 1 && (now[ce::kKeyboardFlags] & ce::kKeyboardFlagIgnore)) continue;
        // A request during a package run is ignored. Otherwise the end message goes out,
        // startupProblem becomes kSwitchOffRequestSeen, and the thread ends.
        if (SwitchOffRequested(now) && !state.packageRunning.load()) {
            state.registrySaved = 0;
            SendEndMessage(kNoteEndSwitchOff, u"");
            state.startupProblem = kSwitchOffRequestSeen;
            return;
        }
        InjectKeys(now, previous, keyCodes, identified);
        // Set only after injecting, so each press is compared with the state before it.
        previous = now;
    }
}

void RunMessageThread(int startupProblem) {
    InstallerState& state = State();
    if (startupProblem <= kNoStartupProblem) return;
    // A moved autostart file resets boxResult and returns without waiting for the box. The end is
    // fatal on variant 1 and a timed switch-off otherwise.
    if (startupProblem == kAutostartFilesMoved) {
        state.boxResult = 0;
        if (state.variant.load() == 1) {
            SendEndMessage(kFatalEnd, FormatLanguageText(u"text_autostart_rename_2"));
        } else {
            SendEndMessage(kTimedSwitchOff, FormatLanguageText(u"text_autostart_rename"));
        }
        return;
    }
    // Any other problem, kSwitchOffRequestSeen included, ends fatally with the library text or the
    // unknown-error text, and then waits for the box.
    SendEndMessage(kFatalEnd,
                   FormatLanguageText(startupProblem == kWorkerLibraryMissing ? u"text_dll_not_found"
                                                                              : u"text_unknown_error"));
    WaitForBoxResult();
}

}  // namespace installer
