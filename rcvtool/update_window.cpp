// Window procedure of the receiver update program. The worker sends its messages synchronously, so every text
// change and every protocol line happens here, on the window thread.
#include "rcvtool/update_window.h"

#include <exception>

#include "platform/format.h"
#include "platform/terminal.h"
#include "platform/window_controls.h"
#include "rcvtool/tool_state.h"
#include "rcvtool/tool_texts.h"
#include "rcvtool/update_log.h"
#include "rcvtool/update_worker.h"

namespace rcvtool {
namespace {

// Registration and creation both use this one name, so the two must stay the same.
constexpr char16_t kClassName[] = u"Center";
constexpr char16_t kWindowTitle[] = u"Z40/Z41-Update-Tool";
constexpr char16_t kFontFace[] = u"Meta Offc Pro";
constexpr int kTitleFontHeight = 36;
constexpr int kTextFontHeight = 28;
constexpr int kWindowX = 100;
constexpr int kWindowY = 100;
constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 300;
constexpr int kTextLeft = 30;
constexpr int kLineHeight = 38;
constexpr int kTitleTop = 30;
constexpr int kLine1Top = 98;
constexpr int kLine2Top = 156;
constexpr int kLine3Top = 219;
constexpr int kProgressBarId = 1;
constexpr int kProgressX = 25;
constexpr int kProgressY = 200;
constexpr int kProgressWidth = 550;
constexpr int kProgressHeight = 60;

// This is the log text for the final hint. The screen shows kFinalHintText instead, so the log
// entry does not change with the shown text.
constexpr char16_t kFinalHintLog[] = u"Unplug the USB key and restart the terminal";

ce::Rect LineRect(ce::Hwnd window, int top) {
    ce::Rect client;
    ce::GetClientRect(window, &client);
    return ce::Rect{kTextLeft, top, client.right, top + kLineHeight};
}

// The text is stored before the rectangle is invalidated, so the next paint reads the new line.
// Nothing is drawn here.
void ShowLine(ce::Hwnd window, ce::WString& line, int top, ce::WString text, int logKind) {
    line = std::move(text);
    WriteUpdateLog(logKind, line);
    const ce::Rect rect = LineRect(window, top);
    ce::InvalidateRect(window, &rect, true);
}

void Paint(ce::Hwnd window) {
    ToolState& state = State();
    ce::PaintStruct paint;
    ce::Hdc dc = ce::BeginPaint(window, &paint);
    const struct {
        const ce::WString& text;
        int top;
        ce::Hfont font;
        uint32_t format;
    } lines[] = {
        {state.title, kTitleTop, state.titleFont, ce::kDtCenter | ce::kDtSingleLine},
        {state.line1, kLine1Top, state.textFont, ce::kDtLeft | ce::kDtSingleLine},
        {state.line2, kLine2Top, state.textFont, ce::kDtLeft | ce::kDtSingleLine},
        {state.line3, kLine3Top, state.textFont, ce::kDtLeft | ce::kDtSingleLine},
    };
    for (const auto& line : lines) {
        ce::Rect rect = LineRect(window, line.top);
        // Each line selects its own font and then puts the previous one back, so the device
        // context ends the paint with the font it started with.
        const ce::Hfont previous = ce::SelectFont(dc, line.font);
        ce::DrawText(dc, line.text, &rect, line.format);
        ce::SelectFont(dc, previous);
    }
    ce::EndPaint(window, &paint);
}

void ShowProgressBar(ce::Hwnd window, bool show) {
    ToolState& state = State();
    // The bar is created only when none exists and destroyed only when one does. Repeated show or
    // hide messages, which the worker sends on several paths, therefore change nothing.
    if (show && state.progressBar == nullptr) {
        state.progressBar =
            ce::CreateWindow(ce::kProgressClass, u"", ce::kWsChild | ce::kWsVisible, kProgressX, kProgressY,
                             kProgressWidth, kProgressHeight, window, kProgressBarId, nullptr);
    } else if (!show && state.progressBar != nullptr) {
        ce::DestroyWindow(state.progressBar);
        state.progressBar = nullptr;
    }
}

// Centres the window (its size kept) and starts the worker; false ends the program.
bool Start(ce::Hwnd window) {
    ToolState& state = State();
    // The window and fonts are stored before the worker starts, because the worker sends its
    // messages to state.mainWindow and Paint selects these fonts.
    state.mainWindow = window;
    state.titleFont = ce::CreateFont(kTitleFontHeight, 0, kFontFace);
    state.textFont = ce::CreateFont(kTextFontHeight, 0, kFontFace);
    // The window keeps its fixed size. On an 800 by 600 screen it moves to (100, 150).
    ce::MoveWindow(window, (ce::ScreenWidth() - kWindowWidth) / 2, (ce::ScreenHeight() - kWindowHeight) / 2,
                   kWindowWidth, kWindowHeight, true);
    // A thread that cannot start throws. Returning false makes the create message return -1, so
    // window creation fails.
    try {
        state.worker = ce::Thread(UpdateWorker);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

ce::LResult WindowProc(ce::Hwnd window, uint32_t message, ce::WParam wParam, ce::LParam lParam) {
    // This runs once, on the first message, so the progress bar class is ready before any bar is
    // created.
    static const bool controlsReady = (ce::InitCommonControls(), true);
    (void)controlsReady;
    ToolState& state = State();
    // For the text messages, wParam is the text code. For kUmProgressBar, 1 shows the bar and any
    // other value hides it.
    const int code = static_cast<int>(wParam);
    switch (message) {
        case ce::kWmCreate:
            return Start(window) ? 0 : -1;
        case ce::kWmPaint:
            Paint(window);
            return 0;
        case kUmStatus:
            // lParam points to the worker's text. It is turned into the line's text before this
            // call returns.
            ShowLine(window, state.line1, kLine1Top, StatusText(code, reinterpret_cast<const char*>(lParam)),
                     kLogStatus);
            return 0;
        case kUmError:
            ShowLine(window, state.line1, kLine1Top, ErrorText(code), kLogError);
            return 0;
        case kUmOldFirmware:
            ShowLine(window, state.line2, kLine2Top,
                     OldFirmwareText(code, reinterpret_cast<const char*>(lParam)), kLogStatus);
            return 0;
        case kUmFinalHint:
            // This case does not use ShowLine, because the log gets kFinalHintLog while the screen
            // shows kFinalHintText. The code in wParam is not used.
            state.line3 = kFinalHintText;
            WriteUpdateLog(kLogStatus, kFinalHintLog);
            {
                const ce::Rect rect = LineRect(window, kLine3Top);
                ce::InvalidateRect(window, &rect, true);
            }
            return 0;
        case kUmProgressBar:
            ShowProgressBar(window, wParam == 1);
            return 0;
        case ce::kWmDestroy:
            ce::PostQuitMessage(0);
            return 0;
        default:
            return ce::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

// The create message runs Start inside CreateWindow, so the fonts and the worker exist before this
// returns. The window first appears at (100, 100), and Start then centres it.
ce::Hwnd CreateMainWindow() {
    ce::WindowClass windowClass;
    windowClass.className = kClassName;
    windowClass.procedure = WindowProc;
    ce::RegisterClass(windowClass);
    return ce::CreateWindow(kClassName, kWindowTitle, ce::kWsPopup | ce::kWsVisible, kWindowX, kWindowY,
                            kWindowWidth, kWindowHeight, nullptr, 0, nullptr);
}

}  // namespace rcvtool
