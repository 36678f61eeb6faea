// call and callbat: start a program or batch file of the package. callbat waits for it with the main window
// hidden behind it; call hands the terminal over to the program and ends the installer.
#include "installer/commands_programs.h"

#include <iterator>

#include "installer/command_reference.h"
#include "installer/commands_firmware.h"
#include "installer/protocol_log.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/process.h"

namespace installer {
namespace {

constexpr uint32_t kProtocolWaitMs = 2500;
// Used only by HandOver; it is shorter than the wait used elsewhere.
constexpr uint32_t kHandOverProtocolWaitMs = 250;
constexpr uint32_t kProgramPollMs = 50;
// A token 1 that contains ".bat" anywhere, in exactly this case, is started through cmd.exe.
constexpr char kBatchMark[] = ".bat";
constexpr char16_t kShellProgram[] = u"cmd.exe";
constexpr char16_t kWorkingFolderFormat[] = u"\\%s\\%s";
constexpr char16_t kBatchParametersFormat[] = u"/c %s\\%s %s";
constexpr char16_t kProgramFormat[] = u"%s\\%s\\%s";
constexpr char16_t kHandOverDebug[] = u"Dauer %d\r\n";

enum class Waiting { ForProgramEnd, HandOver };

struct ProgramStart {
    ce::WString file;
    ce::WString parameters;
    ce::WString workingFolder;
};

// For stick root R, package P and token 1 "setup.bat", this gives file "cmd.exe", parameters "/c
// \R\P\setup.bat \R\P" and working folder "\R\P".
ProgramStart StartOf(const CommandContext& context) {
    const ce::WString& stickRoot = State().stickRoot;
    const ce::WString& package = context.package.folderName;
    ce::WString name = WidenBytes(context.tokens[1]);
    ProgramStart start;
    start.workingFolder = ce::Format(kWorkingFolderFormat, stickRoot, package);
    if (context.tokens[1].find(kBatchMark) != std::string_view::npos) {
        // The batch file gets the package folder as %1.
        start.file = kShellProgram;
        start.parameters = ce::Format(kBatchParametersFormat, start.workingFolder, name, start.workingFolder);
    } else {
        start.file = ce::Format(kProgramFormat, stickRoot, package, name);
    }
    return start;
}

void BringMainWindowToFront() {
    ce::Hwnd main = State().mainWindow.load();
    ce::SetForegroundWindow(main);
    ce::ShowWindow(main, ce::kSwShow);
}

void HideMainWindow() { ce::ShowWindow(State().mainWindow.load(), ce::kSwHide); }

// The body runs at least once and hides the main window every 50 ms. It stops when the program no
// longer reports still active or ProgramEnding() is true, then brings the window back.
void WaitForProgramEnd(ce::Process& program) {
    do {
        HideMainWindow();
        ce::Sleep(kProgramPollMs);
    } while (program.ExitCode() == ce::kStillActive && !ProgramEnding());
    BringMainWindowToFront();
}

// The installer ends and leaves the terminal to the started program.
void HandOver() {
    // Measures how long WriteProtocol takes and prints it to the debug output.
    uint32_t started = ce::GetTickCount();
    WriteProtocol(kHandOverProtocolWaitMs);
    ce::DebugPrint(kHandOverDebug, static_cast<int>(ce::GetTickCount() - started));
    HideMainWindow();
    // The window is hidden first, then destroyed.
    ce::SendMessage(State().mainWindow.load(), ce::kWmDestroy, 0, 0);
}

// call and callbat share this handler and differ only in whether it waits for the program or hands
// the terminal over.
int32_t RunProgram(CommandContext& context, Waiting waiting) {
    if (LacksNeededWord(context.tokens)) {
        WriteProtocol(kProtocolWaitMs);
        // Both arguments are "call", also on a callbat line.
        SendEndMessage(kWarning, FormatLanguageText(u"text_datei_error", "call", "call"));
        return kCommandStop;
    }
    ProgramStart start = StartOf(context);
    BringMainWindowToFront();
    ce::Process program;
    // When the start fails, the user decides. Cancel sends kShowList and ends the run with
    // kCommandRunOver; any other answer skips this line and goes on.
    if (!ce::ShellOpen(start.file, start.parameters, start.workingFolder, ce::kSwShow, program)) {
        BringMainWindowToFront();
        if (AskUser(kWarningQuestion, FormatLanguageText(u"text_batch_error", start.file, start.file,
                                                         start.file)) == ce::kIdDialogCancel) {
            SendEndMessage(kShowList, u"");
            return kCommandRunOver;
        }
        BringMainWindowToFront();
        return kCommandDone;
    }
    ShowStatusText(u"text_batch", start.file, start.file, start.file);
    // Only callbat blocks here; for call, "text_batch_2" follows at once.
    if (waiting == Waiting::ForProgramEnd) WaitForProgramEnd(program);
    ShowStatusText(u"text_batch_2", start.file, start.file, start.file);
    if (waiting == Waiting::HandOver) {
        HandOver();
        // The main window is gone: no further line may run beside the started program.
        return kCommandRunOver;
    }
    BringMainWindowToFront();
    return kCommandDone;
}

int32_t RunCall(CommandContext& context) { return RunProgram(context, Waiting::HandOver); }

int32_t RunCallBat(CommandContext& context) { return RunProgram(context, Waiting::ForProgramEnd); }

const Command kProgramCommandList[] = {
    {"call", RunCall},
    {"callbat", RunCallBat},
};

}  // namespace

const CommandFamily kProgramCommands{kProgramCommandList, std::size(kProgramCommandList)};

}  // namespace installer
