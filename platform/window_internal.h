// Inside the window layer: what the window, control, dialog and message box files share.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/transcript.h"
#include "platform/window.h"

namespace ce {
namespace window_internal {

// Sent to a window when ShowWindow changes whether it is visible (wParam: 1 shown, 0 hidden).
constexpr uint32_t kWmShowWindow = 0x0018;

// State of a built-in control or modal window, owned by its window and used only on the window's thread.
struct ControlState {
    virtual ~ControlState() = default;
};

// Creates a window of an internal class (no registration needed) with its state.
Hwnd CreateInternalWindow(WindowProc procedure, std::unique_ptr<ControlState> state, WStringView title,
                          uint32_t style, Hwnd parent, int id);
ControlState* StateOf(Hwnd window);
// The procedure and fresh state of a built-in control class (window_controls.h); null when the name is none.
WindowProc BuiltInControl(WStringView className, std::unique_ptr<ControlState>& state);
template <class T>
T* State(Hwnd window) {
    return dynamic_cast<T*>(StateOf(window));
}

WString ClassNameOf(Hwnd window);
Hwnd FirstChildOfClass(Hwnd parent, WStringView className);  // in creation order
WString FirstStaticText(Hwnd parent);                        // of the first static child that has a text

// Starts showing a dialog's list box in the transcript (now and at each change of its selection).
void OpenListAnnouncements(Hwnd listBox);

// Modal windows (dialogs and message boxes) in the order they were opened; the newest takes the keys.
void PushModal(Hwnd window);
void RemoveModal(Hwnd window);
// Runs the calling thread's messages until `ended()` holds; false when a quit message arrived (it stays
// queued).
bool RunModalLoop(Hwnd window, bool (*ended)(Hwnd));
// Wakes the thread of a window so that a modal loop sees a change.
void Wake(Hwnd window);

inline void TranscriptLine(std::string_view line) { WriteTranscriptLine(line); }

}  // namespace window_internal
}  // namespace ce
