/*
 * Runs the installer's main window: creation reads the hardware data, starts the keyboard driver,
 * loads the worker and BIOS libraries, builds the child controls and starts the keyboard and
 * message threads. Paint shows either the pending status text or the key number. Private messages
 * from kFatalEnd to kError go to end handlers. Each handler shows a box or, when no one can answer
 * (no keys or automatic mode), writes the text into the text area and arms a timer. OnTimer ends
 * the program, sounds the horn or steps the progress bar, and OnDestroy decides on power-off. All
 * of these share the state returned by State().
 */
#include "installer/main_window.h"

#include <algorithm>
#include <array>
#include <vector>

#include "installer/autostart_files.h"
#include "installer/command_executor.h"
#include "installer/installer_state.h"
#include "installer/keyboard_thread.h"
#include "installer/language_text.h"
#include "installer/package_list.h"
#include "installer/protocol_log.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/format.h"
#include "platform/keyboard.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/window_controls.h"

namespace installer {
namespace {

constexpr int kKeyboardInitAttempts = 10;
// With 10 attempts and a 1000 ms pause between them (none after the last), a missing keyboard
// costs about nine seconds before creation fails.
constexpr uint32_t kKeyboardInitRetryMs = 1000;
constexpr int kTextAreaId = 5;
constexpr int kKeyNumberDisplayId = 5;
constexpr int kProgressMax = 50;
constexpr uint32_t kExitCommand = 40002;
constexpr int kLargeFontHeight = 24;
constexpr int kNormalWeight = 400;
constexpr char16_t kFontFace[] = u"Microsoft Sans Serif";
constexpr char16_t kWorkerLibraryOnStickFormat[] = u"\\%s\\lib\\%s";
constexpr char16_t kNoCanEnableText[] = u"Can't get proc adress of \"GetCanEnable\"!\r\n";
constexpr char16_t kNoInfoDatText[] = u"Can't get proc adress of \"GetInfoDat\"!\r\n";
constexpr char16_t kTerminalInfoDebug[] = u"Terminal-Info \r\n%s";
constexpr char16_t kKeyboardTypeFormat[] = u"Keyboard-Type: %d \r\n";
constexpr char16_t kProcessDebugFormat[] = u"process: %s, PID: %x\r\n";
constexpr char16_t kCaptionError[] = u"Fehler/Error";
constexpr char16_t kCaptionWarnung[] = u"Warnung";
constexpr char16_t kCaptionHinweis[] = u"Hinweis";
constexpr char16_t kCaptionWarning[] = u"Warning";
constexpr char16_t kCaptionErrorOnly[] = u"Error";
constexpr uint32_t kFrontBox = ce::kMbTopmost | ce::kMbSetForeground;

// A function-local static, so StartProgramThread and JoinProgramThreads work on one list that
// exists before any thread starts.
std::vector<ce::Thread>& ProgramThreads() {
    static std::vector<ce::Thread> threads;
    return threads;
}

// ---- start-up checks of the window creation ----

void ReadFullHardwareInfo() { hwid::ReadHardwareInfo(&State().hardware, nullptr, 1); }

// Returns on the first successful FKBD_Init; the sleep is skipped after the final attempt so
// failure is reported without a useless wait.
bool StartKeyboardDriver() {
    for (int attempt = 1; attempt <= kKeyboardInitAttempts; ++attempt) {
        if (FKBD_Init(&State().keyEvent)) return true;
        if (attempt < kKeyboardInitAttempts) ce::Sleep(kKeyboardInitRetryMs);
    }
    return false;
}

void ListRunningProcesses() {
    for (const ce::ProcessEntry& process : ce::ProcessSnapshot())
        ce::DebugPrint(kProcessDebugFormat, process.exeFile, process.processId);
}

// The worker library by its plain name, else from the stick's lib folder; it counts only with both entries.
void LoadWorkerLibrary() {
    InstallerState& state = State();
    if (!state.workerLibrary.Load(kWorkerLibraryName))
        state.workerLibrary.Load(
            ce::Format(kWorkerLibraryOnStickFormat, state.stickRoot, kWorkerLibraryName));
    if (state.workerLibrary.IsLoaded()) {
        state.workerInfo = state.workerLibrary.Function<KVRIMInstDllInfoFn>(kInfoExportName);
        state.worker = state.workerLibrary.Function<KVRIMInstDllWorkerFn>(kWorkerExportName);
        state.workerFreeInfo = state.workerLibrary.Function<KVRIMInstDllFreeInfoFn>(kFreeInfoExportName);
    }
    // The worker needs both the info and the worker export; if either is missing both are cleared
    // and creation records kWorkerLibraryMissing. workerFreeInfo is optional and is only used when
    // the info call returns text.
    if (!state.workerInfo || !state.worker) {
        state.worker = nullptr;
        state.workerInfo = nullptr;
        state.startupProblem = kWorkerLibraryMissing;
    }
}

// A missing library or init export only produces debug output and sets no startup problem.
// biosInit is called once here, before any getter is used.
void LoadBiosLibrary() {
    InstallerState& state = State();
    if (!state.biosLibrary.Load(hwid::kBiosLibraryName)) {
        ce::DebugOutput(hwid::kCantLoadBiosText);
        return;
    }
    hwid::BiosFunctions found = hwid::LookUpBiosFunctions(state.biosLibrary);
    if (!found.biosInit) {
        ce::DebugOutput(hwid::kNoBiosInitText);
        return;
    }
    state.bios.biosInit = found.biosInit;
    found.biosInit();
    if (found.getCan1Enable && found.getCan2Enable) {
        state.bios.getCan1Enable = found.getCan1Enable;
        state.bios.getCan2Enable = found.getCan2Enable;
        // The two enable results are ORed, so the value is non-zero when either bus is enabled;
        // OnDestroy repeats the check at the end only when this value is above zero.
        state.busStateAtStart = found.getCan1Enable() | found.getCan2Enable();
    } else {
        ce::DebugOutput(kNoCanEnableText);
    }
    state.bios.getInfoDat = found.getInfoDat;
    if (!found.getInfoDat) ce::DebugOutput(kNoInfoDatText);
}

// The text area fills the client area except a 20-pixel strip at the bottom, which the key-number
// display and the progress bar share. For a 320x240 client the text area is 318x220 at (1,1) and
// the progress bar is 316x15 at (2,223).
void CreateChildWindows(ce::Hwnd window) {
    InstallerState& state = State();
    ce::Rect client;
    ce::GetClientRect(window, &client);
    int w = client.right - client.left;
    int h = client.bottom - client.top;
    state.textArea = ce::CreateWindow(ce::kEditClass, u"",
                                      ce::kWsChild | ce::kWsVisible | ce::kWsBorder | ce::kWsVScroll |
                                          ce::kEsMultiline | ce::kEsAutoVScroll,
                                      1, 1, w - 2, h - 20, window, kTextAreaId, nullptr);
    // Created without the visible style; Paint shows it only when there is no status text.
    state.keyNumberDisplay =
        ce::CreateWindow(ce::kEditClass, u"", ce::kWsChild | ce::kWsBorder | ce::kEsCenter, 1, h - 19, w - 2,
                         h - 2, window, kKeyNumberDisplayId, nullptr);
    if (state.bios.getInfoDat) {
        std::array<uint8_t, hwid::kInfoDatBufferSize> record{};
        state.bios.getInfoDat(hwid::kInfoDatDisplayRecord, record.data(),
                              static_cast<int32_t>(record.size()));
        // Byte 3 of the display record decides the font and the variant. The buffer is zero-filled
        // first, so a getter that writes nothing gives 0 here.
        state.displayType = record[3];
        if (record[3] == 24 || record[3] == 32) {
            ce::Hfont font = ce::CreateFont(kLargeFontHeight, kNormalWeight, kFontFace);
            ce::SendMessage(state.textArea, ce::kWmSetFont, reinterpret_cast<ce::WParam>(font), 0);
            ce::SendMessage(state.keyNumberDisplay, ce::kWmSetFont, reinterpret_cast<ce::WParam>(font), 0);
        }
        // The current variant is passed in so the identifier-based choice from OnCreate can serve
        // as the fallback.
        state.variant = VariantForDisplayType(record[3], state.variant.load());
    }
    state.progressBar =
        ce::CreateWindow(ce::kProgressClass, u"ProgressBar", ce::kWsChild | ce::kWsVisible | ce::kPbsSmooth,
                         2, h - 17, w - 4, 15, window, 0, nullptr);
    ce::SendMessage(state.progressBar, ce::kPbmSetStep, 1, 0);
    // Range 0..kProgressMax with step 1; AdvanceProgress sets the position directly and wraps
    // after 50.
    ce::SendMessage(state.progressBar, ce::kPbmSetRange, 0, ce::MakeLParam(0, kProgressMax));
}

// Returns false when the keyboard driver can't be started: the window is refused and the program ends.
bool OnCreate(ce::Hwnd window) {
    InstallerState& state = State();
    state.mainWindow = window;
    // Mode 0 reads the basic data and reports the parameter version; versions above 6 get the full
    // read (mode 1) straight away.
    state.hardware = hwid::HardwareInfo();
    int32_t parameterVersion = 0;
    hwid::ReadHardwareInfo(&state.hardware, &parameterVersion, 0);
    if (parameterVersion > 6) ReadFullHardwareInfo();
    state.variant = 0;
    const hwid::BiosText& identifier = state.hardware.textIdentifier;
    if (!hwid::HasTextIdentifier(identifier)) {
        AutostartMove move = MoveAutostartFilesAside();
        // Without an identifier, the full read is done here only if no autostart file existed and
        // it was not already done above.
        if (!move.anyExisted && parameterVersion <= 6) ReadFullHardwareInfo();
        if (move.anyMoved) state.startupProblem = kAutostartFilesMoved;
    } else {
        state.variant = VariantForIdentifier(*identifier);
    }
    if (!StartKeyboardDriver()) {
        ce::WindowMessageBox(window, FormatLanguageText(u"text_keyb_init"), kCaptionError, ce::kMbIconError);
        ce::PostQuitMessage(0);
        return false;
    }
    // After autostart files were moved aside, the process list, the library loading and the
    // keyboard thread are skipped, and the serial becomes "unknown".
    bool autostartMoved = state.startupProblem.load() == kAutostartFilesMoved;
    if (!autostartMoved) {
        ce::InvalidateRect(window, nullptr, false);
        ListRunningProcesses();
        LoadWorkerLibrary();
        LoadBiosLibrary();
        ce::Sleep(100);
    }
    state.serialIdentifier =
        autostartMoved ? ce::WString(u"unknown") : SerialIdentifierOf(state.hardware.info35);
    ce::InitCommonControls();
    int variant = state.variant.load();
    ShowStatusLine(variant == 1 || variant == 2 ? u"Terminal-InstallerV2.15" : u"QX-Terminal-InstallerV2.15");
    CreateChildWindows(window);
    ce::InvalidateRect(window, nullptr, false);
    // The keyboard thread reports through the text area, so it starts once the text area exists.
    if (!autostartMoved) StartProgramThread(RunKeyboardThread);
    int problem = state.startupProblem.load();
    // The startup problem is captured by value here, after the library loading that may set
    // kWorkerLibraryMissing.
    StartProgramThread([problem] { RunMessageThread(problem); });
    ce::SetForegroundWindow(window);
    ce::ShowWindow(window, ce::kSwShow);
    return true;
}

// ---- paint step, progress and horn ----

void Paint() {
    InstallerState& state = State();
    if (!state.textArea) return;
    ce::WString status = PendingStatusText();
    if (status.empty()) {
        ce::SetWindowText(state.keyNumberDisplay, ce::Format(u"%d", state.keyNumber.load()));
        ce::ShowWindow(state.keyNumberDisplay, ce::kSwShow);
    } else if (state.packageRunning.load()) {
        TextAreaUpdate update = AppendProtocolLine(status);
        if (update.replaceAll) {
            ce::SetWindowText(state.textArea, update.text);
            // Scrolling by 60000 lines brings the end of the replaced text into view.
            ce::SendMessage(state.textArea, ce::kEmLineScroll, 0, 60000);
        } else {
            // Placing the selection at character 60000 puts it at the end of any shorter text, so
            // ReplaceSel adds the new line after the existing ones.
            ce::SendMessage(state.textArea, ce::kEmSetSel, 60000, 60000);
            ce::SendMessage(state.textArea, ce::kEmReplaceSel, 0,
                            reinterpret_cast<ce::LParam>(update.text.c_str()));
        }
    } else {
        ce::SetWindowText(state.textArea, status + u"\r\n");
    }
    StatusLineShown();
}

void AdvanceProgress() {
    InstallerState& state = State();
    ce::SendMessage(state.progressBar, ce::kPbmSetPos, static_cast<ce::WParam>(state.progressCounter), 0);
    // The counter runs 0..50 and then restarts: at 50 the bar is set full and the next tick sets
    // it back to 0, so one sweep takes 51 ticks.
    state.progressCounter = state.progressCounter >= kProgressMax ? 0 : state.progressCounter + 1;
}

// Reloads the BIOS library if it is not loaded and runs biosInit only if no init was stored. Each
// of the three beeps is 500 ms on and 500 ms off, so the call blocks the window thread for about
// three seconds.
void SoundHorn() {
    InstallerState& state = State();
    if (!state.biosLibrary.IsLoaded() && !state.biosLibrary.Load(hwid::kBiosLibraryName)) {
        ce::DebugOutput(hwid::kCantLoadBiosText);
        return;
    }
    hwid::BiosFunctions found = hwid::LookUpBiosFunctions(state.biosLibrary);
    if (!state.bios.biosInit) {
        if (!found.biosInit) {
            ce::DebugOutput(hwid::kNoBiosInitText);
            return;
        }
        state.bios.biosInit = found.biosInit;
        found.biosInit();
    }
    if (!found.hornSet || !found.hornOff) return;
    for (int beep = 0; beep < 3; ++beep) {
        found.hornSet(500, 75);
        ce::Sleep(500);
        found.hornOff();
        ce::Sleep(500);
    }
}

// ---- end messages ----

void EndProgram(ce::Hwnd window) { ce::DestroyWindow(window); }

// Stops the progress timer and empties the bar, so the end text is not shown beside a moving bar.
void StopProgress(ce::Hwnd window) {
    ce::KillTimer(window, kProgressTimer);
    ce::SendMessage(State().progressBar, ce::kPbmSetPos, 0, 0);
}

void ShowInTextArea(ce::WStringView text) {
    DropStatusLine();
    ce::SetWindowText(State().textArea, text);
}

// True when no user can answer a box, either because the keys are unavailable or because the
// package was chosen automatically; end handlers then use timers instead of boxes.
bool EndsByTimer() { return State().keysUnavailable.load() || State().automaticMode.load(); }

void StartExecutor() { StartProgramThread(RunCommandExecutor); }

// The executor starts only on OK with mayRun set; Cancel, or OK when running is not allowed, ends
// the program.
void ShowListAndRun(ce::Hwnd window, bool mayRun) {
    intptr_t result = ShowPackageListDialog(window);
    if (result == ce::kIdDialogOk && mayRun) {
        StartExecutor();
    } else {
        EndProgram(window);
    }
}

// Always sets exit code 1. Empty text ends the program at once without a box. Only automatic mode,
// not missing keys, takes the timed path, and that path ends after 5 s without switching off.
void OnFatalEnd(ce::Hwnd window, const ce::WString& text) {
    InstallerState& state = State();
    StopProgress(window);
    state.exitCode = 1;
    if (!text.empty()) {
        if (state.automaticMode.load()) {
            ShowInTextArea(text);
            ce::SetTimer(window, kEndTimer, 5000, nullptr);
            return;
        }
        ce::WindowMessageBox(window, text, u"", ce::kMbIconError);
    }
    EndProgram(window);
}

// Only resets the bar position and leaves the progress timer running. Cancel ends the program with
// exit code 0; OK or empty text leads to the package list, which may run only with keys and
// outside automatic mode.
void OnWarning(ce::Hwnd window, const ce::WString& text) {
    InstallerState& state = State();
    ce::SendMessage(state.progressBar, ce::kPbmSetPos, 0, 0);
    if (!text.empty()) {
        if (state.automaticMode.load()) {
            state.exitCode = 1;
            ShowInTextArea(text);
            ce::SetTimer(window, kEndTimer, 5000, nullptr);
            return;
        }
        if (ce::WindowMessageBox(window, text, kCaptionWarnung,
                                 ce::kMbIconError | ce::kMbOkCancel | kFrontBox) == ce::kIdCancel) {
            state.exitCode = 0;
            EndProgram(window);
            return;
        }
    }
    ShowListAndRun(window, !state.keysUnavailable.load() && !state.automaticMode.load());
}

// A note (note true) keeps the exit code; an error sets it to 1. The timed path switches off after
// 5 s through kSwitchOffTimer; the box path sets powerOff itself before ending.
void OnSwitchOffEnd(ce::Hwnd window, const ce::WString& text, bool note) {
    InstallerState& state = State();
    StopProgress(window);
    if (!note) state.exitCode = 1;
    if (EndsByTimer()) {
        ShowInTextArea(text);
        ce::SetTimer(window, kSwitchOffTimer, 5000, nullptr);
        return;
    }
    if (!text.empty()) {
        if (note) {
            ce::WindowMessageBox(window, text, kCaptionHinweis, ce::kMbIconQuestion | kFrontBox);
        } else {
            ce::WindowMessageBox(window, text, u"", ce::kMbIconError | kFrontBox);
        }
    }
    state.powerOff = 1;
    EndProgram(window);
}

// Keeps the exit code. In the timed path, automatic mode only ends the program, while missing keys
// alone lead to a switch-off.
void OnNoteEnd(ce::Hwnd window, const ce::WString& text) {
    InstallerState& state = State();
    StopProgress(window);
    if (EndsByTimer()) {
        ShowInTextArea(text);
        ce::SetTimer(window, state.automaticMode.load() ? kEndTimer : kSwitchOffTimer, 5000, nullptr);
        return;
    }
    state.boxResult = ce::WindowMessageBox(window, text, kCaptionHinweis, ce::kMbIconQuestion | kFrontBox);
    EndProgram(window);
}

void OnError(ce::Hwnd window, const ce::WString& text) {
    InstallerState& state = State();
    StopProgress(window);
    // The horn timer fires 100 ms later from the message loop, so the blocking SoundHorn runs
    // after this handler returns rather than before the text appears.
    ce::SetTimer(window, kHornTimer, 100, nullptr);
    if (EndsByTimer()) {
        ShowInTextArea(text);
        // The timed path waits 7.5 s, longer than the other end handlers, and leaves the exit code
        // unchanged here.
        ce::SetTimer(window, kSwitchOffTimer, 7500, nullptr);
        return;
    }
    state.boxResult = ce::WindowMessageBox(window, text, kCaptionErrorOnly, ce::kMbIconError | kFrontBox);
    state.exitCode = 1;
    EndProgram(window);
}

// Types 0 to 2 have fixed lines; any other type returns null and the caller formats the bare
// number instead.
const char16_t* KeyboardTypeLine(int type) {
    switch (type) {
        case 0:
            return u"Keyboard-Type: 0 (parallel)\r\n";
        case 1:
            return u"Keyboard-Type: 1 (Matrix)\r\n";
        case 2:
            return u"Keyboard-Type: 2 (Tastatur mit Drehschalter)\r\n";
        default:
            return nullptr;
    }
}

// Stops and hides the progress bar. The version and keyboard-type lines go to the worker's info
// export, which may return a fuller text. If it returns null, only the program's own lines are
// shown.
void OnInfoScreen(ce::Hwnd window) {
    InstallerState& state = State();
    ce::KillTimer(window, kProgressTimer);
    ce::ShowWindow(state.progressBar, ce::kSwHide);
    int type = state.keyboardType.load();
    const char16_t* typeLine = KeyboardTypeLine(type);
    ce::WString ownPart = ce::Format(kInfoVersionLine, kProgramVersion) +
                          (typeLine ? ce::WString(typeLine) : ce::Format(kKeyboardTypeFormat, type));
    char16_t* information = state.workerInfo ? state.workerInfo(ownPart.c_str()) : nullptr;
    ce::WString text = information ? ce::WString(information) : ownPart;
    DropStatusLine();
    ce::SetWindowText(state.textArea, text);
    ce::InvalidateRect(window, nullptr, false);
    ce::DebugPrint(kTerminalInfoDebug, text);
    RestoreAutostartFiles();
    // The worker's text was copied into text above, so it is handed back to workerFreeInfo only
    // after its last use.
    if (information && state.workerFreeInfo) state.workerFreeInfo(information);
}

// The text comes from lParam, plus a note when the registry was saved. kQuestion and
// kWarningQuestion only store the box result in shared state and repaint; every other case leads
// to an end or a list.
void OnEndMessage(ce::Hwnd window, uint32_t message, ce::LParam lParam) {
    InstallerState& state = State();
    ce::WString text = MessageTextOf(lParam);
    if (state.registrySaved.load()) text += LanguageText(u"text_reg_saved");
    switch (message) {
        case kFatalEnd:
            OnFatalEnd(window, text);
            break;
        case kWarning:
            OnWarning(window, text);
            break;
        case kQuestion:
            state.boxResult =
                ce::WindowMessageBox(window, text, kCaptionHinweis, ce::kMbIconQuestion | kFrontBox);
            ce::InvalidateRect(window, nullptr, false);
            break;
        case kErrorEndSwitchOff:
            OnSwitchOffEnd(window, text, false);
            break;
        case kNoteEndSwitchOff:
            OnSwitchOffEnd(window, text, true);
            break;
        case kNoteEnd:
            OnNoteEnd(window, text);
            break;
        case kWarningQuestion:
            state.boxResult = ce::WindowMessageBox(window, text, kCaptionWarning,
                                                   ce::kMbIconExclamation | ce::kMbOkCancel | kFrontBox);
            ce::InvalidateRect(window, nullptr, false);
            break;
        case kTimedSwitchOff:
        case kTimedEnd:
            StopProgress(window);
            ShowInTextArea(text);
            if (message == kTimedSwitchOff) {
                // Timed switch-off waits 5 s; a timed end waits 3 s.
                ce::SetTimer(window, kSwitchOffTimer, 5000, nullptr);
            } else {
                ce::SetTimer(window, kEndTimer, 3000, nullptr);
            }
            break;
        case kError:
            OnError(window, text);
            break;
        default:
            break;
    }
}

void OnTimer(ce::Hwnd window, uintptr_t id) {
    switch (id) {
        case kSwitchOffTimer:
        case kEndTimer:
            // Killing the timer first makes these timers one-shot. The end timer also clears any
            // powerOff set earlier.
            ce::KillTimer(window, id);
            State().powerOff = id == kSwitchOffTimer ? 1 : 0;
            EndProgram(window);
            break;
        case kHornTimer:
            ce::KillTimer(window, id);
            SoundHorn();
            break;
        case kProgressTimer:
            // The progress timer is not killed, so it keeps stepping the bar until StopProgress or
            // the Info screen stops it.
            AdvanceProgress();
            break;
        default:
            break;
    }
}

void OnKey(ce::Hwnd window, ce::WParam key) {
    InstallerState& state = State();
    // Keys are ignored when the program ends by timer. Return ends the program only when no status
    // line is waiting to be shown.
    if (EndsByTimer()) return;
    if (key == ce::kVkUp) ce::SendMessage(state.textArea, ce::kEmScroll, ce::kSbLineUp, 0);
    if (key == ce::kVkDown) ce::SendMessage(state.textArea, ce::kEmScroll, ce::kSbLineDown, 0);
    if (key == ce::kVkReturn && !StatusLinePending()) EndProgram(window);
}

// The end of the program: a last look at the machine's buses decides, with the power-off flag, whether the
// terminal switches itself off.
void OnDestroy() {
    InstallerState& state = State();
    // programEnding and ReleaseStatusWriters come before the 1 s pause, which gives the other
    // threads time to see the end.
    state.programEnding = true;
    ReleaseStatusWriters();
    ce::Sleep(1000);
    // Starts at 1, so without a non-zero bus value from start-up or a loaded library, only
    // powerOff decides. A result of 0 means both getters returned 0, and the terminal switches
    // off.
    int busCheck = 1;
    if (state.busStateAtStart.load() > 0 && state.biosLibrary.IsLoaded()) {
        hwid::BiosFunctions found = hwid::LookUpBiosFunctions(state.biosLibrary);
        if (found.biosInit) found.biosInit();
        if (found.getCan1Enable && found.getCan2Enable)
            busCheck = found.getCan1Enable() | found.getCan2Enable();
    }
    state.bios = hwid::BiosFunctions();
    state.biosLibrary.Free();
    // The exit code is posted before any power-off call, so the message loop gets it whether or
    // not the terminal switches off.
    ce::PostQuitMessage(state.exitCode.load());
    if (state.powerOff.load() == 1 || busCheck == 0) {
        Power_Initiate_Shutdown();
        Power_off();
    }
}

}  // namespace

// A package that starts over (a refused question shows the list, which the automatic start chooses again)
// starts a new command executor each time: the threads that ended are joined here, so that endless
// re-runs keep a bounded number of threads.
void StartProgramThread(std::function<void()> body) {
    std::vector<ce::Thread>& threads = ProgramThreads();
    // Ended threads are removed (and joined by their destructor, as the header describes) before
    // the new one is added.
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [](const ce::Thread& thread) { return thread.Ended(); }),
                  threads.end());
    threads.emplace_back(std::move(body));
}

// Blocks until every remaining thread has returned, then empties the list.
void JoinProgramThreads() {
    for (ce::Thread& thread : ProgramThreads()) thread.Join();
    ProgramThreads().clear();
}

ce::LResult MainWindowProc(ce::Hwnd window, uint32_t message, ce::WParam wParam, ce::LParam lParam) {
    switch (message) {
        case ce::kWmCreate:
            // Returning -1 from creation refuses the window, after OnCreate has already posted the
            // quit message.
            return OnCreate(window) ? 0 : -1;
        case ce::kWmPaint: {
            ce::PaintStruct paint;
            ce::BeginPaint(window, &paint);
            Paint();
            ce::EndPaint(window, &paint);
            return 0;
        }
        case ce::kWmTimer:
            OnTimer(window, wParam);
            return 0;
        case ce::kWmKeyDown:
            OnKey(window, wParam);
            return 0;
        case ce::kWmCommand:
            if (ce::LoWord(wParam) == kExitCommand) EndProgram(window);
            return 0;
        case ce::kWmDestroy:
            OnDestroy();
            return 0;
        case kShowList:
            ShowListAndRun(window, true);
            return 0;
        case kInfoScreen:
            OnInfoScreen(window);
            return 0;
        default:
            // Every message id from kFatalEnd to kError inclusive goes to OnEndMessage; ids in
            // that range without a case there are swallowed rather than passed to the default
            // procedure.
            if (message >= kFatalEnd && message <= kError) {
                OnEndMessage(window, message, lParam);
                return 0;
            }
            return ce::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace installer
