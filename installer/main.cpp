// KVRIMInstaller: installs packages from the stick it runs from. Process start: the stick root and the
// language file, "-auto:", the clock sanity fix, power monitoring, the main window and its message loop.
#include <string>

#include "installer/installer_state.h"
#include "installer/language_text.h"
#include "installer/main_window.h"
#include "installer/user_messages.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kPowerMonitorValue = 300;

// The command line as the terminal passes it: the arguments behind the program name, blank-separated.
ce::WString CommandLineOf(int argc, char** argv) {
    ce::WString line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += u' ';
        line += ce::FromUtf8(argv[i]);
    }
    return line;
}

int RunMessageLoop() {
    ce::Msg msg;
    while (ce::GetMessage(&msg, nullptr, 0, 0)) {
        ce::TranslateMessage(&msg);
        ce::DispatchMessage(&msg);
    }
    return ce::LastQuitCode();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace installer;
    InstallerState& state = State();
    state.mainThread = std::this_thread::get_id();
    state.stickRoot = StickRootOf(ce::ModuleFileName());
    state.stickRoot8 = ce::ToCp1252(state.stickRoot);
    state.languageFile = LanguageFilePath(state.stickRoot);
    SetLanguageFile(state.languageFile);
    state.autoFolder = AutoFolderOf(CommandLineOf(argc, argv));
    FixLostClock();
    PowerMonitor(kPowerMonitorValue);

    ce::RegisterClass(ce::WindowClass{kMainWindowClass, MainWindowProc});
    ce::Hwnd window = ce::CreateWindow(kMainWindowClass, kMainWindowTitle, ce::kWsVisible, 0, 0,
                                       ce::ScreenWidth(), ce::ScreenHeight(), nullptr, 0, nullptr);
    int exitCode = 0;
    if (window) {
        ce::ShowWindow(window, ce::kSwShow);
        ce::UpdateWindow(window);
        exitCode = RunMessageLoop();
    }
    state.programEnding = true;
    ReleaseStatusWriters();
    JoinProgramThreads();
    return exitCode;
}
