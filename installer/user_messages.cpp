#include "installer/user_messages.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "installer/installer_state.h"
#include "platform/clock.h"

namespace installer {
namespace {

constexpr uint32_t kStatusLineWaitMs = 20;
constexpr uint32_t kBoxPollMs = 50;

struct StatusHandOver {
    std::mutex mutex;
    std::condition_variable shown;
    ce::WString text;
    bool pending = false;
    bool released = false;
    uint64_t generation = 0;       // counts the lines handed over
    uint64_t takenGeneration = 0;  // the line that the paint step last read
};

StatusHandOver& Status() {
    static StatusHandOver status;
    return status;
}

bool OnMainThread() {
    ce::Hwnd main = State().mainWindow.load();
    return main == nullptr || State().mainThread == std::this_thread::get_id();
}

}  // namespace

void ShowStatusLine(ce::WStringView text) {
    ce::Hwnd main = State().mainWindow.load();
    StatusHandOver& status = Status();
    if (OnMainThread()) {
        // The main thread paints itself: a line still waiting is painted before it is replaced.
        if (StatusLinePending() && main) {
            ce::InvalidateRect(main, nullptr, false);
            ce::UpdateWindow(main);
        }
        std::lock_guard<std::mutex> lock(status.mutex);
        status.text = ce::WString(text);
        status.pending = true;
        ++status.generation;
    } else {
        // The line is handed over whole and shown (and, during a run, in the protocol) before the writer goes
        // on, so a protocol written next holds it.
        std::unique_lock<std::mutex> lock(status.mutex);
        status.shown.wait(lock, [&] { return !status.pending || status.released; });
        if (status.released) return;
        status.text = ce::WString(text);
        status.pending = true;
        ++status.generation;
        if (main) ce::InvalidateRect(main, nullptr, false);
        status.shown.wait(lock, [&] { return !status.pending || status.released; });
    }
    if (main) ce::InvalidateRect(main, nullptr, false);
    ce::Sleep(kStatusLineWaitMs);
}

ce::WString PendingStatusText() {
    StatusHandOver& status = Status();
    std::lock_guard<std::mutex> lock(status.mutex);
    status.takenGeneration = status.generation;
    return status.text;
}

void StatusLineShown() {
    StatusHandOver& status = Status();
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        if (status.pending && status.generation != status.takenGeneration) {
            // A line came after the paint step read the text: it waits for the next paint step.
            if (ce::Hwnd main = State().mainWindow.load()) ce::InvalidateRect(main, nullptr, false);
            return;
        }
        status.text.clear();
        status.pending = false;
    }
    status.shown.notify_all();
}

void DropStatusLine() {
    StatusHandOver& status = Status();
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.text.clear();
        status.pending = false;
    }
    status.shown.notify_all();
}

bool StatusLinePending() {
    std::lock_guard<std::mutex> lock(Status().mutex);
    return Status().pending;
}

void ReleaseStatusWriters() {
    StatusHandOver& status = Status();
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.released = true;
    }
    status.shown.notify_all();
}

void SendEndMessage(uint32_t message, ce::WStringView text) {
    // The text travels with the message: the send waits until the main window has handled it, so the text
    // lives on the sender's stack as long as it is read, and no other thread can change it meanwhile.
    ce::WString messageText(text);
    if (ce::Hwnd main = State().mainWindow.load())
        ce::SendMessage(main, message, 0, reinterpret_cast<ce::LParam>(&messageText));
}

ce::WString MessageTextOf(ce::LParam lParam) {
    const auto* text = reinterpret_cast<const ce::WString*>(lParam);
    return text ? *text : ce::WString();
}

int AskUser(uint32_t message, ce::WStringView text) {
    State().boxResult = 0;
    SendEndMessage(message, text);
    return WaitForBoxResult();
}

int WaitForBoxResult() {
    while (State().boxResult.load() == 0) {
        if (ProgramEnding()) return 0;
        ce::Sleep(kBoxPollMs);
    }
    return State().boxResult.load();
}

}  // namespace installer
