// Modal dialogs and message boxes: each runs the calling thread's messages until it ends, and takes the keys
// while it is the newest modal window.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "platform/terminal.h"
#include "platform/window.h"
#include "platform/window_controls.h"
#include "platform/window_internal.h"

namespace ce {
namespace wi = window_internal;

namespace {

// ---- dialogs ----

struct DialogState : wi::ControlState {
    // The caller's procedure. It gets every message except kWmCreate, key-downs and close, which
    // are handled above it.
    DialogProc procedure = nullptr;
    // Set by EndDialog. DialogEnded reads it during the modal loop, and DialogBoxIndirect reads it
    // once the loop returns.
    std::atomic<bool> ended{false};
    std::atomic<intptr_t> result{0};
};

LResult DialogWindowProc(Hwnd dialog, uint32_t message, WParam wParam, LParam lParam) {
    auto* state = wi::State<DialogState>(dialog);
    // kWmCreate is never passed on, so the procedure first hears of the dialog through
    // kWmInitDialog.
    if (!state || message == kWmCreate) return DefWindowProc(dialog, message, wParam, lParam);
    switch (message) {
        case kWmKeyDown:
            // Up and Down go to the first list box, so the selection moves without the list having
            // the focus.
            if (wParam == kVkUp || wParam == kVkDown) {
                if (Hwnd list = wi::FirstChildOfClass(dialog, kListBoxClass))
                    SendMessage(list, kWmKeyDown, wParam, 0);
            } else if (wParam == kVkReturn || wParam == kVkEscape) {
                // Return becomes an OK command and Escape a Cancel command; only the procedure can
                // end the dialog. Every other key is swallowed.
                state->procedure(dialog, kWmCommand, wParam == kVkReturn ? kIdDialogOk : kIdDialogCancel, 0);
            }
            return 0;
        // Closing is turned into Cancel and not passed to DefWindowProc, so the procedure decides
        // whether the dialog ends.
        case kWmClose:
            state->procedure(dialog, kWmCommand, kIdDialogCancel, 0);
            return 0;
        default: {
            // A nonzero answer from the procedure counts as handled and is returned; zero falls
            // back to the default handling.
            intptr_t handled = state->procedure(dialog, message, wParam, lParam);
            return handled ? handled : DefWindowProc(dialog, message, wParam, lParam);
        }
    }
}

// A window without dialog state counts as ended, so the modal loop cannot wait on it forever.
bool DialogEnded(Hwnd dialog) {
    auto* state = wi::State<DialogState>(dialog);
    return !state || state->ended;
}

// Controls are created in template order, which FirstChildOfClass and FirstStaticText depend on.
// The first failure stops creation, and the caller destroys the dialog.
bool CreateDialogControls(Hwnd dialog, const DialogTemplate& dialogTemplate) {
    for (int i = 0; i < dialogTemplate.controlCount; ++i) {
        const DialogControl& control = dialogTemplate.controls[i];
        if (!control.className) return false;
        Hwnd created =
            CreateWindow(control.className, control.text ? control.text : u"", control.style | kWsChild,
                         control.x, control.y, control.width, control.height, dialog, control.id, nullptr);
        if (!created) return false;
    }
    return true;
}

// ---- message boxes ----

struct BoxState : wi::ControlState {
    // Button ids in display order. `focus` indexes them and stays below their count because
    // ButtonsOf gives at least one id and Up/Down are clamped.
    std::vector<int> buttons;
    size_t focus = 0;
    // Answer for Escape, for closing, and when the loop ends without an answer.
    int escapeResult = kIdOk;
    std::atomic<bool> ended{false};
    std::atomic<int> result{0};
};

struct BoxButtons {
    std::vector<int> buttons;
    int escapeResult;
};

// The low four bits choose the buttons. For example, kMbYesNo gives Yes and No with No on Escape;
// any unknown value gives OK alone.
BoxButtons ButtonsOf(uint32_t type) {
    switch (type & 0x0F) {
        case kMbOkCancel:
            return BoxButtons{{kIdOk, kIdCancel}, kIdCancel};
        case kMbYesNo:
            return BoxButtons{{kIdYes, kIdNo}, kIdNo};
        default:
            return BoxButtons{{kIdOk}, kIdOk};
    }
}

// The result is stored before `ended`, so a loop that sees the end also finds the answer. Wake
// makes RunModalLoop check again.
void EndBox(Hwnd box, BoxState& state, int result) {
    state.result = result;
    state.ended = true;
    wi::Wake(box);
}

LResult BoxWindowProc(Hwnd box, uint32_t message, WParam wParam, LParam lParam) {
    auto* state = wi::State<BoxState>(box);
    if (!state) return DefWindowProc(box, message, wParam, lParam);
    switch (message) {
        case kWmKeyDown:
            // Return answers with the focused button.
            if (wParam == kVkReturn) EndBox(box, *state, state->buttons[state->focus]);
            if (wParam == kVkEscape) EndBox(box, *state, state->escapeResult);
            if (wParam == kVkUp && state->focus > 0) --state->focus;
            if (wParam == kVkDown && state->focus + 1 < state->buttons.size()) ++state->focus;
            return 0;
        case kWmClose:
            EndBox(box, *state, state->escapeResult);
            return 0;
        default:
            return DefWindowProc(box, message, wParam, lParam);
    }
}

bool BoxEnded(Hwnd box) {
    auto* state = wi::State<BoxState>(box);
    return !state || state->ended;
}

// Each line goes to the screen transcript and to LogEvent.
void Record(const std::string& line) {
    wi::TranscriptLine(line);
    LogEvent(line);
}

}  // namespace

// Returns -1 without opening anything when there is no procedure, when the template has controls
// but no array, or when the window or any control cannot be created. Otherwise it returns the
// value given to EndDialog, or 0 when the modal loop stops for a quit message before the dialog
// ends.
intptr_t DialogBoxIndirect(Hwnd owner, const DialogTemplate& dialogTemplate, DialogProc procedure,
                           LParam initParam) {
    if (!procedure || (dialogTemplate.controlCount > 0 && !dialogTemplate.controls)) return -1;
    auto state = std::make_unique<DialogState>();
    state->procedure = procedure;
    Hwnd dialog = wi::CreateInternalWindow(DialogWindowProc, std::move(state),
                                           dialogTemplate.caption ? dialogTemplate.caption : u"",
                                           kWsPopup | kWsVisible, nullptr, 0);
    if (!dialog) return -1;
    // The dialog is placed without a repaint before its controls exist.
    MoveWindow(dialog, dialogTemplate.x, dialogTemplate.y, dialogTemplate.width, dialogTemplate.height,
               false);
    if (!CreateDialogControls(dialog, dialogTemplate)) {
        DestroyWindow(dialog);
        return -1;
    }
    // The dialog becomes the newest modal window before kWmInitDialog, so it takes the keys as
    // soon as the procedure starts.
    wi::PushModal(dialog);
    procedure(dialog, kWmInitDialog, reinterpret_cast<WParam>(owner), initParam);
    // A procedure may already call EndDialog while handling kWmInitDialog; its list is then never
    // announced.
    if (!DialogEnded(dialog)) {
        if (Hwnd list = wi::FirstChildOfClass(dialog, kListBoxClass)) wi::OpenListAnnouncements(list);
    }
    wi::RunModalLoop(dialog, DialogEnded);
    wi::RemoveModal(dialog);
    auto* ended = wi::State<DialogState>(dialog);
    // The result counts only when the dialog really ended, because after a quit message `ended` is
    // still false.
    intptr_t result = ended && ended->ended ? ended->result.load() : 0;
    DestroyWindow(dialog);
    return result;
}

bool EndDialog(Hwnd dialog, intptr_t result) {
    auto* state = wi::State<DialogState>(dialog);
    if (!state) return false;
    state->result = result;
    state->ended = true;
    wi::Wake(dialog);
    return true;
}

// The owner is not used. Returns 0 if the box window cannot be created. The default-button flag
// takes effect only when there are two buttons.
int WindowMessageBox(Hwnd, WStringView text, WStringView caption, uint32_t type) {
    BoxButtons look = ButtonsOf(type);
    auto state = std::make_unique<BoxState>();
    state->buttons = look.buttons;
    state->escapeResult = look.escapeResult;
    state->focus = (type & kMbDefButton2) && look.buttons.size() > 1 ? 1 : 0;
    Hwnd box =
        wi::CreateInternalWindow(BoxWindowProc, std::move(state), caption, kWsPopup | kWsVisible, nullptr, 0);
    if (!box) return 0;
    wi::PushModal(box);
    // The box is recorded only after it becomes modal, and `answer N` is recorded after it is
    // destroyed.
    Record(TranscriptBoxLine(caption, text, type));
    bool answered = wi::RunModalLoop(box, BoxEnded);
    wi::RemoveModal(box);
    auto* ended = wi::State<BoxState>(box);
    int result = answered && ended ? ended->result.load() : look.escapeResult;
    DestroyWindow(box);
    Record("answer " + std::to_string(result));
    return result;
}

// The handler is installed on the first call only; later calls do nothing.
void UseWindowMessageBoxes() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        SetMessageBoxHandler([](void* owner, WStringView text, WStringView caption, uint32_t type) {
            return WindowMessageBox(static_cast<Hwnd>(owner), text, caption, type);
        });
    });
}

}  // namespace ce
