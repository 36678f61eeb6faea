// Windows of the terminal: window classes and procedures, one message queue per thread, sent and posted
// messages, timers on the terminal's clock, the paint step, modal dialogs and message boxes, and key input
// that reaches the window in front. What a window shows goes to the screen transcript (one event a line on
// standard output): see window_controls.h for the built-in controls and their events.
//
// Threads: a thread gets its queue when it first creates a window, sets a timer or asks for a message.
// SendMessage to a window of another thread waits until that thread has handled it; while waiting, the
// sender handles messages sent to its own windows, so two threads that send to each other do not lock up.
// A thread handles messages sent to it only while it is in GetMessage, PeekMessage, SendMessage, a modal
// dialog or a message box, as on the terminal.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace ce {

using Hwnd = struct WindowHandleTag*;  // null: no window
using Hdc = struct PaintContextTag*;   // device context of one paint step
using Hfont = struct FontHandleTag*;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

using WindowProc = LResult (*)(Hwnd window, uint32_t message, WParam wParam, LParam lParam);
// Returns nonzero when it handled the message (the dialog then does no default handling).
using DialogProc = intptr_t (*)(Hwnd dialog, uint32_t message, WParam wParam, LParam lParam);
using TimerProc = void (*)(Hwnd window, uint32_t message, uintptr_t timerId, uint32_t tickCount);

// Messages.
constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kWmCreate = 0x0001;  // lParam: const CreateStruct*; return -1 to refuse the window
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmSetText = 0x000C;  // lParam: const char16_t* (null-terminated)
constexpr uint32_t kWmGetText = 0x000D;  // wParam: capacity in characters, lParam: char16_t* buffer
constexpr uint32_t kWmGetTextLength = 0x000E;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;       // DefWindowProc destroys the window
constexpr uint32_t kWmQuit = 0x0012;        // never dispatched: GetMessage returns false
constexpr uint32_t kWmSetFont = 0x0030;     // accepted and ignored by the built-in controls
constexpr uint32_t kWmKeyDown = 0x0100;     // wParam: virtual key
constexpr uint32_t kWmInitDialog = 0x0110;  // lParam: the init parameter of DialogBoxIndirect
constexpr uint32_t kWmCommand = 0x0111;     // LOWORD(wParam): command or control id
constexpr uint32_t kWmTimer = 0x0113;       // wParam: timer id, lParam: TimerProc or 0
constexpr uint32_t kWmUser = 0x0400;

// Virtual keys that the terminal's keyboard produces.
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkDown = 0x28;

// Window styles.
constexpr uint32_t kWsPopup = 0x80000000;
constexpr uint32_t kWsChild = 0x40000000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsBorder = 0x00800000;
constexpr uint32_t kWsVScroll = 0x00200000;
constexpr uint32_t kWsTabStop = 0x00010000;

// ShowWindow commands.
constexpr int kSwHide = 0;
constexpr int kSwShow = 5;
constexpr int kSwShowNormal = 1;

// Dialog command ids.
constexpr int kIdDialogOk = 1;
constexpr int kIdDialogCancel = 2;

constexpr uint16_t LoWord(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
constexpr uint16_t HiWord(uintptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }
constexpr LParam MakeLParam(uint16_t low, uint16_t high) {
    return static_cast<LParam>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct Msg {
    Hwnd window = nullptr;
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    uint32_t time = 0;  // tick count when it was queued
};

struct CreateStruct {
    void* createParam = nullptr;
    const char16_t* title = u"";
    Hwnd parent = nullptr;
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0;
};

struct PaintStruct {
    Hdc dc = nullptr;
    bool erase = false;
    Rect paintRect;
};

struct WindowClass {
    const char16_t* className = nullptr;
    WindowProc procedure = nullptr;
};

// Classes and windows.
bool RegisterClass(const WindowClass& windowClass);  // false when the name is taken or the procedure is null
// Creates a window of a registered or built-in class on the calling thread and sends it kWmCreate.
// For a child window (kWsChild) `id` is its control id. Null when the class is unknown or kWmCreate refused.
Hwnd CreateWindow(WStringView className, WStringView title, uint32_t style, int x, int y, int width,
                  int height, Hwnd parent, int id, void* createParam);
// Sends kWmDestroy to the window and its children, kills their timers and releases them.
bool DestroyWindow(Hwnd window);
bool IsWindow(Hwnd window);
LResult DefWindowProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam);

Hwnd GetParent(Hwnd window);
Hwnd GetDlgItem(Hwnd parent, int id);  // the child with this control id
int GetDlgCtrlID(Hwnd window);
bool ShowWindow(Hwnd window, int command);  // true when it was visible before
bool IsWindowVisible(Hwnd window);
bool SetWindowText(Hwnd window, WStringView text);  // sends kWmSetText
WString GetWindowText(Hwnd window);                 // sends kWmGetText
bool SetDlgItemText(Hwnd parent, int id, WStringView text);
LResult SendDlgItemMessage(Hwnd parent, int id, uint32_t message, WParam wParam, LParam lParam);
bool GetClientRect(Hwnd window, Rect* rect);  // (0, 0, width, height)
bool GetWindowRect(Hwnd window, Rect* rect);  // position and size as given
bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint);
// Brings a window to the front (also the meaning of topmost here): injected keys go to it while no modal
// dialog or message box is open.
bool SetForegroundWindow(Hwnd window);
Hwnd GetForegroundWindow();  // the window that injected keys go to now

// One pointer-sized value per window for the program's own use.
LParam SetWindowUserData(Hwnd window, LParam value);  // returns the previous value
LParam GetWindowUserData(Hwnd window);

// Messages.
bool GetMessage(Msg* msg, Hwnd filter, uint32_t minMessage, uint32_t maxMessage);  // false on kWmQuit
bool PeekMessage(Msg* msg, Hwnd filter, uint32_t minMessage, uint32_t maxMessage, bool remove);
bool TranslateMessage(const Msg* msg);  // nothing to translate on the terminal: false
LResult DispatchMessage(const Msg* msg);
LResult SendMessage(Hwnd window, uint32_t message, WParam wParam, LParam lParam);  // 0 for a dead window
bool PostMessage(Hwnd window, uint32_t message, WParam wParam, LParam lParam);
void PostQuitMessage(int exitCode);  // to the calling thread's queue
// The code of the last PostQuitMessage in this process (0 when none): the exit code of a program that is
// switched off before it returns.
int LastQuitCode();

// Timers: kWmTimer after `milliseconds` of the terminal's clock (time scale applies), again every period
// until killed. Setting an existing id restarts it. Returns the id (nonzero), 0 on failure.
uintptr_t SetTimer(Hwnd window, uintptr_t id, uint32_t milliseconds, TimerProc procedure);
bool KillTimer(Hwnd window, uintptr_t id);

// Paint step: an invalidated window gets kWmPaint when its thread's queue holds no posted message.
// Any thread may invalidate a window. UpdateWindow sends kWmPaint at once when the window is invalid.
bool InvalidateRect(Hwnd window, const Rect* rect, bool erase);
bool UpdateWindow(Hwnd window);
Hdc BeginPaint(Hwnd window, PaintStruct* paint);  // validates the window
bool EndPaint(Hwnd window, const PaintStruct* paint);
// Draws a line of text. A line of another program's own screen (not of a control) is shown in the transcript
// as `hint "…"` when its text differs from what was last drawn at the same upper edge of the same window.
int DrawText(Hdc dc, WStringView text, Rect* rect, uint32_t format);
constexpr uint32_t kDtLeft = 0x0000;
constexpr uint32_t kDtCenter = 0x0001;
constexpr uint32_t kDtSingleLine = 0x0020;

// Fonts exist so that code can create and select them; the transcript has no fonts.
Hfont CreateFont(int height, int weight, WStringView face);
Hfont SelectFont(Hdc dc, Hfont font);  // returns the previous font
bool DeleteFont(Hfont font);

// Modal dialog from a template made in code (the terminal's dialog resources). The dialog runs a message
// loop on the calling thread until EndDialog, handling sent messages, timers and repaints of all windows of
// the thread meanwhile. Keys: Up and Down move the selection of the dialog's list box; Return sends
// kWmCommand kIdDialogOk, Escape kIdDialogCancel to the dialog procedure.
struct DialogControl {
    int id = 0;
    const char16_t* className = nullptr;  // u"LISTBOX", u"STATIC", ... (window_controls.h)
    const char16_t* text = u"";
    uint32_t style = 0;  // kWsChild is implied; kWsVisible for a control that shows
    int x = 0, y = 0, width = 0, height = 0;
};
struct DialogTemplate {
    const char16_t* caption = u"";
    int x = 0, y = 0, width = 0, height = 0;
    const DialogControl* controls = nullptr;
    int controlCount = 0;
};
// Returns the value given to EndDialog, -1 when the dialog can't be created.
intptr_t DialogBoxIndirect(Hwnd owner, const DialogTemplate& dialogTemplate, DialogProc procedure,
                           LParam initParam);
bool EndDialog(Hwnd dialog, intptr_t result);

// Message boxes of the window layer (the types and results of platform/msgbox.h). The box is modal on the
// calling thread like a dialog; it is shown in the transcript as `box …` and its result as `answer N`, and
// both are written to events.log. Keys: Return takes the focused button, Escape Cancel or No (OK on an OK
// box), Up and Down move the focus between the buttons. The first window created installs this box as the
// handler of ce::MessageBox.
int WindowMessageBox(Hwnd owner, WStringView text, WStringView caption, uint32_t type);
void UseWindowMessageBoxes();

// Key input as the terminal's keyboard driver delivers it: one key-down of the virtual key, posted to the
// window in front (the newest open message box, else the newest open dialog, else the foreground window). Any
// thread. False when there is no window to take it.
bool InjectKey(uint32_t virtualKey);

// Writes one event of the screen transcript (tag first, e.g. "power-off") on standard output, whole, from any
// thread. The window layer writes its own events; devices of the simulated terminal use this for theirs.
void WriteTranscriptLine(std::string_view line);

}  // namespace ce
