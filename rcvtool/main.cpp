// Z41_Update_Tool: updates the firmware of the GNSS receiver from the firmware file beside the program. It
// starts working as soon as its window exists and has no end of its own: the user switches the terminal off.
#include "platform/window.h"
#include "rcvtool/tool_state.h"
#include "rcvtool/update_window.h"

int main() {
    rcvtool::ToolState& state = rcvtool::State();
    state.title = u"Z40/Z41 Update Tool 1.03";
    state.line1 = u"Start update";
    state.line2.clear();
    state.line3.clear();
    if (rcvtool::CreateMainWindow() == nullptr) return 0;
    ce::Msg msg;
    while (ce::GetMessage(&msg, nullptr, 0, 0)) {
        ce::TranslateMessage(&msg);
        ce::DispatchMessage(&msg);
    }
    return ce::LastQuitCode();
}
