// A small terminal program for the kvrim-sim tests, built like the installer: a main window with a text area
// and a progress bar, a keyboard thread that polls the keyboard driver every 50 ms and injects keys, a list
// dialog and a message box.
//   1. text "Test program ready[ ARGUMENT]"; the list dialog "Test list" with First, Second, Third
//      (Escape: exit 2);
//   2. box "Chosen: LINE" (yes/no; No: exit 3);
//   3. "Counting keys": every key that goes down shows `append "key N"`, every knob report `append "knob +1"`
//   or
//      `append "knob -1"`; Return (key 10 or the knob button) ends with exit 0; a switch-off request ends
//      with exit 5 and switches the terminal off.
// With the argument "-auto:slow" the keyboard thread polls only every 2 s.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/msgbox.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace {
using namespace ce;

constexpr uint32_t kShowList = kWmUser + 0;
constexpr uint32_t kKeyWentDown = kWmUser + 5;
constexpr uint32_t kKnobTurned = kWmUser + 6;
constexpr uint32_t kSwitchOff = kWmUser + 7;
constexpr int kReturnKey = 10, kEscapeKey = 11, kUpKey = 12, kDownKey = 13;

Hwnd gMain = nullptr;
Hwnd gTextArea = nullptr;
Hwnd gProgress = nullptr;
Event gKeyEvent;
std::atomic<bool> gCounting{false};
std::atomic<bool> gStop{false};
bool gSlow = false;
Thread gKeyboardThread;
std::string gArgument;

void Append(const WString& line) {
    WString withEnd = line + u"\r\n";
    SendMessage(gTextArea, kEmSetSel, 60000, 60000);
    SendMessage(gTextArea, kEmReplaceSel, 0, reinterpret_cast<LParam>(withEnd.c_str()));
}

uint8_t gStartState[kKeyboardStateSize] = {};

void PollKeyboard() {
    uint8_t previous[kKeyboardStateSize] = {};
    uint8_t state[kKeyboardStateSize] = {};
    std::memcpy(previous, gStartState, sizeof previous);
    while (!gStop) {
        if (gSlow) {
            Sleep(2000);
        } else {
            gKeyEvent.Wait(50);
        }
        if (!FKBD_Status(state)) continue;
        if (state[kKeyboardSwitchOff]) {
            PostMessage(gMain, kSwitchOff, 0, 0);
            return;
        }
        if (state[kKeyboardFlags] & kKeyboardFlagKnobMoved) {
            auto move = static_cast<int8_t>(state[kKeyboardKnobMove]);
            PostMessage(gMain, kKnobTurned, move > 0 ? 1 : 0, 0);
            InjectKey(move > 0 ? kVkDown : kVkUp);
        }
        if (state[kKeyboardKnobButton] && !previous[kKeyboardKnobButton]) InjectKey(kVkReturn);
        for (int key = 0; key < kKeyboardKeyCount; ++key) {
            if (!state[key] || previous[key]) continue;
            PostMessage(gMain, kKeyWentDown, static_cast<WParam>(key), 0);
            if (key == kReturnKey) InjectKey(kVkReturn);
            if (key == kEscapeKey) InjectKey(kVkEscape);
            if (key == kUpKey) InjectKey(kVkUp);
            if (key == kDownKey) InjectKey(kVkDown);
        }
        std::memcpy(previous, state, sizeof state);
    }
}

intptr_t ListProc(Hwnd dialog, uint32_t message, WParam wParam, LParam) {
    if (message == kWmInitDialog) {
        SetDlgItemText(dialog, 1, u"Test list");
        for (const char16_t* line : {u"First", u"Second", u"Third"}) {
            SendDlgItemMessage(dialog, 2, kLbAddString, 0, reinterpret_cast<LParam>(line));
        }
        SendDlgItemMessage(dialog, 2, kLbSetCurSel, 0, 0);
        return 1;
    }
    if (message == kWmCommand && (wParam == kIdDialogOk || wParam == kIdDialogCancel)) {
        EndDialog(dialog, wParam == kIdDialogOk ? SendDlgItemMessage(dialog, 2, kLbGetCurSel, 0, 0) : -1);
        return 1;
    }
    return 0;
}

void End(int code) {
    gStop = true;
    PostQuitMessage(code);
}

void ShowListAndAsk() {
    const DialogControl controls[] = {
        {1, kStaticClass, u"", kWsVisible, 0, 0, 200, 12},
        {2, kListBoxClass, u"", kWsVisible, 0, 14, 200, 80},
    };
    const DialogTemplate list{u"", 0, 0, 200, 100, controls, 2};
    intptr_t chosen = DialogBoxIndirect(gMain, list, ListProc, 0);
    if (chosen < 0) return End(2);
    SendMessage(gProgress, kPbmSetPos, 25, 0);
    const char16_t* names[] = {u"First", u"Second", u"Third"};
    WString question = WString(u"Chosen: ") + names[chosen];
    if (MessageBox(gMain, question, u"Hinweis", kMbYesNo | kMbIconQuestion) != kIdYes) return End(3);
    SetWindowText(gTextArea, u"Counting keys\r\n");
    gCounting = true;
}

LResult MainProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmCreate: {
            gMain = window;
            InitCommonControls();
            gTextArea = CreateWindow(kEditClass, u"", kWsChild | kWsVisible | kEsMultiline, 1, 1, 318, 200,
                                     window, 5, nullptr);
            gProgress = CreateWindow(kProgressClass, u"ProgressBar", kWsChild | kWsVisible, 2, 223, 316, 15,
                                     window, 0, nullptr);
            WString ready = u"Test program ready";
            if (!gArgument.empty()) ready += u" " + FromUtf8(gArgument);
            SetWindowText(gTextArea, ready + u"\r\n");
            int attempts = 0;
            while (!FKBD_Init(&gKeyEvent)) {
                if (++attempts == 10) return -1;
                Sleep(1000);
            }
            FKBD_Status(
                gStartState);  // taken before the list shows, so that no press on the list is taken for it
            gKeyboardThread = Thread(PollKeyboard);
            PostMessage(window, kShowList, 0, 0);
            return 0;
        }
        case kShowList:
            ShowListAndAsk();
            return 0;
        case kKeyWentDown:
            if (gCounting) Append(u"key " + FromUtf8(std::to_string(wParam)));
            return 0;
        case kKnobTurned:
            if (gCounting) Append(wParam ? u"knob +1" : u"knob -1");
            return 0;
        case kWmKeyDown:
            if (gCounting && wParam == kVkReturn) End(0);
            return 0;
        case kSwitchOff:
            End(5);
            Power_Initiate_Shutdown();
            Power_off();
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gArgument = argv[1];
    gSlow = gArgument == "-auto:slow";
    PowerMonitor(300);
    RegisterClass(WindowClass{u"KVRIM_TEST", MainProc});
    if (!CreateWindow(u"KVRIM_TEST", u"test", kWsVisible, 0, 0, ScreenWidth(), ScreenHeight(), nullptr, 0,
                      nullptr)) {
        return 1;
    }
    Msg msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    gKeyboardThread.Join();
    return static_cast<int>(msg.wParam);
}
