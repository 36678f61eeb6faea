// quit, exit and switchoff: the commands that end a run. "exit" also ends every run whose [command] section
// has no more lines.
#include <iterator>

#include "installer/command_table.h"
#include "installer/main_window.h"
#include "installer/protocol_log.h"
#include "installer/user_messages.h"
#include "platform/window_controls.h"

namespace installer {
namespace {

constexpr uint32_t kProtocolWaitMs = 2500;
constexpr int kProgressFull = 50;

// Variant 3 shows textVariant3 and every other variant textOthers; message is the kind handed to
// SendEndMessage, result what the handler returns.
struct EndOfRun {
    const char16_t* textVariant3;
    const char16_t* textOthers;
    uint32_t message;
    int32_t result;
};

// The protocol is written first; the running flag and the box result are cleared and the progress
// timer stopped before the end message is sent, then WaitForBoxResult blocks until the user has
// answered it.
int32_t EndRun(const EndOfRun& end) {
    InstallerState& state = State();
    WriteProtocol(kProtocolWaitMs);
    state.packageRunning = 0;
    state.boxResult = 0;
    ce::Hwnd main = state.mainWindow.load();
    ce::KillTimer(main, kProgressTimer);
    ce::SendMessage(state.progressBar, ce::kPbmSetPos, kProgressFull, 0);
    SendEndMessage(end.message,
                   FormatLanguageText(state.variant.load() == 3 ? end.textVariant3 : end.textOthers));
    WaitForBoxResult();
    return end.result;
}

int32_t RunQuit(CommandContext&) {
    // quit shows the same text whatever the variant.
    return EndRun({u"text_end_program", u"text_end_program", kTimedEnd, kCommandStop});
}

int32_t RunExit(CommandContext&) {
    return EndRun({u"text_end_program_2", u"text_end_program", kNoteEnd, kCommandStop});
}

int32_t RunSwitchOff(CommandContext&) {
    // Unlike quit and exit, switchoff returns kCommandRunOver rather than kCommandStop.
    return EndRun({u"text_switchoff_2", u"text_switchoff", kNoteEndSwitchOff, kCommandRunOver});
}

const Command kEndCommandList[] = {
    {"quit", RunQuit},
    {"exit", RunExit},
    {"switchoff", RunSwitchOff},
};

}  // namespace

const CommandFamily kEndCommands{kEndCommandList, std::size(kEndCommandList)};

}  // namespace installer
