// Message boxes: the window layer's box when a program installed one, else a box that is logged and answered
// from KVRIM_BOX_ANSWER.
#include "platform/msgbox.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/terminal.h"
#include "platform/transcript.h"

namespace ce {
namespace {

std::mutex handlerMutex;
MessageBoxHandler installedHandler;

// The answer a user would give: "yes"/"ok" take the first button, "no"/"cancel" the second (an OK-only box
// has just OK); anything else takes the default button.
int AutomaticAnswer(uint32_t type) {
    uint32_t buttons = type & 0xF;
    int first = buttons == kMbYesNo ? kIdYes : kIdOk;
    int second = buttons == kMbYesNo ? kIdNo : buttons == kMbOkCancel ? kIdCancel : kIdOk;
    const char* answer = std::getenv("KVRIM_BOX_ANSWER");
    std::string wanted = answer ? answer : "";
    if (wanted == "yes" || wanted == "ok") return first;
    if (wanted == "no" || wanted == "cancel") return second;
    return (type & kMbDefButton2) ? second : first;
}

int LoggedBox(void*, WStringView text, WStringView caption, uint32_t type) {
    LogEvent(TranscriptBoxLine(caption, text, type));
    int answer = AutomaticAnswer(type);
    LogEvent("answer " + std::to_string(answer));
    return answer;
}

}  // namespace

int MessageBox(void* owner, WStringView text, WStringView caption, uint32_t type) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = installedHandler;
    }
    return handler ? handler(owner, text, caption, type) : LoggedBox(owner, text, caption, type);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    installedHandler = std::move(handler);
}

}  // namespace ce
