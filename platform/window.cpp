// Windows, message queues, sent and posted messages, timers and the paint step of the terminal.
// One lock guards every window, queue and timer; window procedures always run without it.
#include "platform/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/window_internal.h"

namespace ce {
namespace wi = window_internal;

namespace {

struct Queue;

// A message sent to a window of another thread: the target thread fills result, sets done and
// notifies the sender's queue; both sides hold it through shared_ptr, so either may finish first.
struct SentItem {
    Hwnd window = nullptr;
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    LResult result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
};

// Per-thread message queue; every field is read and written under the registry mutex, which wake
// also waits on. alive turns false when the owning thread ends, after which posts and sends to it
// fail.
struct Queue {
    std::condition_variable wake;
    std::deque<Msg> posted;
    std::deque<std::shared_ptr<SentItem>> sent;
    // Quit is a flag rather than a posted message, so it is delivered only after every matching
    // posted message.
    bool quitPending = false;
    int quitCode = 0;
    bool alive = true;
};

// One window, held by the registry map; queue is that of the creating thread, which receives the
// window's posted and sent messages, paints and timers.
struct WindowData {
    WString className;
    WindowProc procedure = nullptr;
    Hwnd parent = nullptr;
    int id = 0;
    uint32_t style = 0;
    Rect rect;
    WString text;
    bool visible = false;
    // invalid marks a pending paint that TakeMessageLocked synthesises; erase accumulates until
    // BeginPaint hands it out and clears it.
    bool invalid = false;
    bool erase = false;
    LParam userData = 0;
    Hfont font = nullptr;
    std::shared_ptr<Queue> queue;
    std::vector<Hwnd> children;
    std::unique_ptr<wi::ControlState> state;
    std::map<int, WString> hints;  // upper edge -> text last drawn there
};

// A timer of one queue; due is the tick count of the next firing, compared with wrap-around
// through TicksUntil.
struct TimerData {
    Hwnd window = nullptr;
    uintptr_t id = 0;
    uint32_t period = 0;
    uint32_t due = 0;
    TimerProc procedure = nullptr;
    std::shared_ptr<Queue> queue;
};

struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<WindowData>> windows;
    std::map<WString, WindowProc> classes;  // upper-case names
    std::vector<TimerData> timers;
    std::vector<Hwnd> modal;
    Hwnd foreground = nullptr;
    // Handles come from this counter, which only grows, so a destroyed window's handle is not
    // handed out again.
    uintptr_t nextHandle = 0x1000;
    // Ids handed out by SetTimer to window-less timers.
    uintptr_t nextTimerId = 0x7F00;
    uintptr_t nextFont = 1;
    int lastQuitCode = 0;
};

// Never destroyed: threads may still use it while the process ends.
Registry& Windows() {
    static Registry* registry = new Registry;
    return *registry;
}

using Lock = std::unique_lock<std::mutex>;

constexpr WStringView kStaticClassName = u"STATIC";

void CloseQueue(const std::shared_ptr<Queue>& queue);

// The queue of the calling thread; the thread's windows and timers go away with the thread.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (queue) CloseQueue(queue);
    }
};
// Its destructor runs as the thread ends and closes the queue, if one was ever created.
thread_local QueueHolder tQueue;

std::shared_ptr<Queue> CurrentQueue() {
    // Created on first use, so threads that never touch windows have no queue.
    if (!tQueue.queue) tQueue.queue = std::make_shared<Queue>();
    return tQueue.queue;
}

uintptr_t Key(Hwnd window) { return reinterpret_cast<uintptr_t>(window); }
Hwnd HandleOf(uintptr_t key) { return reinterpret_cast<Hwnd>(key); }

// The caller holds the registry mutex; the returned shared_ptr keeps the data valid after the lock
// is dropped or the entry erased.
std::shared_ptr<WindowData> FindLocked(Hwnd window) {
    auto& windows = Windows().windows;
    auto it = windows.find(Key(window));
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowData> Find(Hwnd window) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    return FindLocked(window);
}

WString UpperCase(WStringView text) {
    WString upper(text);
    for (auto& c : upper) c = WToUpper(c);
    return upper;
}

// Runs at thread exit: marks the queue dead, releases every thread still waiting on a message sent
// here, and drops the queue's timers and windows. Windows are erased directly, so no window
// procedure is called.
void CloseQueue(const std::shared_ptr<Queue>& queue) {
    Registry& registry = Windows();
    std::lock_guard<std::mutex> lock(registry.mutex);
    queue->alive = false;
    for (auto& item : queue->sent) {
        // result stays 0, so the waiting SendMessage returns 0.
        item->done = true;
        item->sender->wake.notify_all();
    }
    queue->sent.clear();
    auto& timers = registry.timers;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [&](const TimerData& t) { return t.queue == queue; }),
        timers.end());
    for (auto it = registry.windows.begin(); it != registry.windows.end();) {
        if (it->second->queue != queue) {
            ++it;
            continue;
        }
        Hwnd gone = HandleOf(it->first);
        registry.modal.erase(std::remove(registry.modal.begin(), registry.modal.end(), gone),
                             registry.modal.end());
        if (registry.foreground == gone) registry.foreground = nullptr;
        it = registry.windows.erase(it);
    }
}

// Looks up under the lock but calls without it, so the procedure may use every other call here.
LResult CallProcedure(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    auto data = Find(window);
    if (!data) return 0;
    return data->procedure(window, message, wParam, lParam);
}

// Entered with the lock held; releases it around the procedure so it can send, post or create, and
// stores result before done so the sender reads both together.
void HandleSent(Lock& lock, const std::shared_ptr<SentItem>& item) {
    lock.unlock();
    LResult result = CallProcedure(item->window, item->message, item->wParam, item->lParam);
    lock.lock();
    item->result = result;
    item->done = true;
    item->sender->wake.notify_all();
}

bool InRange(uint32_t message, uint32_t minMessage, uint32_t maxMessage) {
    // 0 and 0 mean no range filter; otherwise both ends are inclusive.
    return (minMessage == 0 && maxMessage == 0) || (message >= minMessage && message <= maxMessage);
}

// Walks up the parent chain; a window whose data is gone ends the walk. The caller holds the lock.
bool IsSelfOrDescendantLocked(Hwnd ancestor, Hwnd window) {
    while (window) {
        if (window == ancestor) return true;
        auto data = FindLocked(window);
        window = data ? data->parent : nullptr;
    }
    return false;
}

bool Matches(Hwnd filter, Hwnd window) { return !filter || IsSelfOrDescendantLocked(filter, window); }

// The signed difference survives tick wrap-around: due 5 against now 0xFFFFFFFE gives 7, still in
// the future.
int32_t TicksUntil(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

// Takes the next posted message, quit, paint request or due timer of the queue (in this order).
bool TakeMessageLocked(Queue& queue, Msg* msg, Hwnd filter, uint32_t minMessage, uint32_t maxMessage,
                       bool remove) {
    Registry& registry = Windows();
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!Matches(filter, it->window) || !InRange(it->message, minMessage, maxMessage)) continue;
        *msg = *it;
        // Without remove the message stays queued, as a peek.
        if (remove) queue.posted.erase(it);
        return true;
    }
    // Quit ignores the filter and the range.
    if (queue.quitPending) {
        *msg = Msg{nullptr, kWmQuit, static_cast<WParam>(queue.quitCode), 0, GetTickCount()};
        if (remove) queue.quitPending = false;
        return true;
    }
    // Paints are not queued: each invalid window of this queue yields one, lowest handle first
    // since the map is ordered, until its flag clears.
    if (InRange(kWmPaint, minMessage, maxMessage)) {
        for (auto& [key, data] : registry.windows) {
            if (data->queue.get() != &queue || !data->invalid || !Matches(filter, HandleOf(key))) continue;
            *msg = Msg{HandleOf(key), kWmPaint, 0, 0, GetTickCount()};
            if (remove) data->invalid = false;
            return true;
        }
    }
    // Timers fire only when polled; taking one sets due from now, so missed periods collapse into
    // one message: period 100, due 1000, taken at 1250 gives next due 1350.
    if (InRange(kWmTimer, minMessage, maxMessage)) {
        uint32_t now = GetTickCount();
        for (auto& timer : registry.timers) {
            if (timer.queue.get() != &queue || TicksUntil(timer.due, now) > 0 ||
                !Matches(filter, timer.window)) {
                continue;
            }
            *msg = Msg{timer.window, kWmTimer, timer.id, reinterpret_cast<LParam>(timer.procedure), now};
            if (remove) timer.due = now + timer.period;
            return true;
        }
    }
    return false;
}

// Smallest ticks left over this queue's timers, overdue ones as 0; empty when the queue has none,
// which makes the wait unbounded.
std::optional<int32_t> NextTimerLocked(const Queue& queue) {
    std::optional<int32_t> next;
    uint32_t now = GetTickCount();
    for (const auto& timer : Windows().timers) {
        if (timer.queue.get() != &queue) continue;
        int32_t left = std::max<int32_t>(0, TicksUntil(timer.due, now));
        if (!next || left < *next) next = left;
    }
    return next;
}

// Waits for a notify on wake or until the nearest timer, scaled like Event waits; callers loop, so
// a spurious wakeup only causes a recheck.
void WaitLocked(Lock& lock, Queue& queue) {
    auto next = NextTimerLocked(queue);
    if (!next) {
        queue.wake.wait(lock);
        return;
    }
    queue.wake.wait_for(lock, std::chrono::duration<double, std::milli>(*next * TimeScale()));
}

// Handles sent messages in arrival order, one per call.
void HandleOneSentLocked(Lock& lock, Queue& queue) {
    auto item = queue.sent.front();
    queue.sent.pop_front();
    HandleSent(lock, item);
}

Hwnd CreateWindowWith(WindowProc procedure, std::unique_ptr<wi::ControlState> state, WStringView className,
                      WStringView title, uint32_t style, const Rect& rect, Hwnd parent, int id,
                      void* createParam) {
    auto data = std::make_shared<WindowData>();
    data->className = WString(className);
    data->procedure = procedure;
    data->parent = parent;
    data->id = id;
    data->style = style;
    data->rect = rect;
    data->text = WString(title);
    data->visible = (style & kWsVisible) != 0;
    // The window belongs to the creating thread's queue for life.
    data->queue = CurrentQueue();
    data->state = std::move(state);
    Hwnd window;
    {
        Registry& registry = Windows();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (parent) {
            auto parentData = FindLocked(parent);
            // The parent is checked before a handle is drawn, so a missing parent fails without
            // using one.
            if (!parentData) return nullptr;
            // Reserves the child slot, which is filled with the new handle under the same lock, so
            // no other thread sees the placeholder.
            parentData->children.push_back(nullptr);
        }
        window = HandleOf(registry.nextHandle++);
        registry.windows[Key(window)] = data;
        if (parent) FindLocked(parent)->children.back() = window;
    }
    // The text pointer points into data, which the shared_ptr keeps alive for the call.
    CreateStruct create{createParam,
                        data->text.c_str(),
                        parent,
                        id,
                        rect.left,
                        rect.top,
                        rect.right - rect.left,
                        rect.bottom - rect.top,
                        style};
    // The window is already registered, so the procedure can use its handle; -1 aborts creation,
    // and DestroyWindow then runs WM_DESTROY and unlinks it from the parent.
    if (procedure(window, kWmCreate, 0, reinterpret_cast<LParam>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

}  // namespace

namespace window_internal {

// Internal windows get the class name "#internal", an empty rect and no create parameter.
Hwnd CreateInternalWindow(WindowProc procedure, std::unique_ptr<ControlState> state, WStringView title,
                          uint32_t style, Hwnd parent, int id) {
    return CreateWindowWith(procedure, std::move(state), u"#internal", title, style, Rect{}, parent, id,
                            nullptr);
}

ControlState* StateOf(Hwnd window) {
    auto data = Find(window);
    return data ? data->state.get() : nullptr;
}

WString ClassNameOf(Hwnd window) {
    auto data = Find(window);
    return data ? data->className : WString();
}

// First direct child in creation order whose class matches without regard to case.
Hwnd FirstChildOfClass(Hwnd parent, WStringView className) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(parent);
    if (!data) return nullptr;
    for (Hwnd child : data->children) {
        auto childData = FindLocked(child);
        if (childData && WEqualNoCase(childData->className, className)) return child;
    }
    return nullptr;
}

// Skips STATIC children with empty text and returns the first non-empty one.
WString FirstStaticText(Hwnd parent) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(parent);
    if (!data) return WString();
    for (Hwnd child : data->children) {
        auto childData = FindLocked(child);
        if (childData && WEqualNoCase(childData->className, kStaticClassName) && !childData->text.empty()) {
            return childData->text;
        }
    }
    return WString();
}

// The modal list is a stack: GetForegroundWindow reports its top over the foreground window.
void PushModal(Hwnd window) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    Windows().modal.push_back(window);
}

void RemoveModal(Hwnd window) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto& modal = Windows().modal;
    modal.erase(std::remove(modal.begin(), modal.end(), window), modal.end());
}

// Pumps the calling thread's messages until ended reports true. On WM_QUIT the quit is posted
// again so the enclosing loop also ends, and false tells the caller the loop ended by quit.
bool RunModalLoop(Hwnd window, bool (*ended)(Hwnd)) {
    Msg msg;
    while (!ended(window)) {
        if (!GetMessage(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        DispatchMessage(&msg);
    }
    return true;
}

// A null message only makes a waiting GetMessage in the window's thread return.
void Wake(Hwnd window) { PostMessage(window, kWmNull, 0, 0); }

}  // namespace window_internal

// Names are stored upper-case, so lookups ignore case; built-in control names and names already
// registered are refused.
bool RegisterClass(const WindowClass& windowClass) {
    if (!windowClass.className || !windowClass.procedure) return false;
    WString name = UpperCase(windowClass.className);
    std::unique_ptr<wi::ControlState> none;
    // Only whether the name is built in matters; the state filled into none is discarded.
    if (wi::BuiltInControl(name, none)) return false;
    std::lock_guard<std::mutex> lock(Windows().mutex);
    return Windows().classes.emplace(name, windowClass.procedure).second;
}

Hwnd CreateWindow(WStringView className, WStringView title, uint32_t style, int x, int y, int width,
                  int height, Hwnd parent, int id, void* createParam) {
    std::unique_ptr<wi::ControlState> state;
    // Built-in controls take precedence over registered classes of the same name.
    WindowProc procedure = wi::BuiltInControl(className, state);
    if (!procedure) {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        auto it = Windows().classes.find(UpperCase(className));
        if (it == Windows().classes.end()) return nullptr;
        procedure = it->second;
    }
    UseWindowMessageBoxes();
    Hwnd window = CreateWindowWith(procedure, std::move(state), className, title, style,
                                   Rect{x, y, x + width, y + height}, parent, id, createParam);
    // The first top-level window becomes foreground when none is set; child windows never do.
    if (window && !(style & kWsChild)) {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        if (!Windows().foreground) Windows().foreground = window;
    }
    return window;
}

// Only the owning thread may destroy a window. The window gets WM_DESTROY before its children,
// whose list is copied under the lock because each child's destroy edits it; the parent link,
// timers, modal entry and foreground are cleared last.
bool DestroyWindow(Hwnd window) {
    std::vector<Hwnd> children;
    {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        auto data = FindLocked(window);
        if (!data || data->queue != CurrentQueue()) return false;
        children = data->children;
    }
    CallProcedure(window, kWmDestroy, 0, 0);
    for (Hwnd child : children) DestroyWindow(child);
    Registry& registry = Windows();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto data = FindLocked(window);
    // Handling WM_DESTROY may already have destroyed the window; that still counts as success.
    if (!data) return true;
    if (auto parentData = FindLocked(data->parent)) {
        auto& siblings = parentData->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    auto& timers = registry.timers;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [&](const TimerData& t) { return t.window == window; }),
        timers.end());
    registry.modal.erase(std::remove(registry.modal.begin(), registry.modal.end(), window),
                         registry.modal.end());
    if (registry.foreground == window) registry.foreground = nullptr;
    registry.windows.erase(Key(window));
    return true;
}

bool IsWindow(Hwnd window) { return Find(window) != nullptr; }

// Handles only close, paint and text; every other message returns 0.
LResult DefWindowProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmClose:
            DestroyWindow(window);
            return 0;
        // Paint just validates the window through BeginPaint, so the paint is not delivered again.
        case kWmPaint: {
            PaintStruct paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return 0;
        }
        case kWmSetText: {
            std::lock_guard<std::mutex> lock(Windows().mutex);
            auto data = FindLocked(window);
            if (!data) return 0;
            auto* text = reinterpret_cast<const char16_t*>(lParam);
            data->text = text ? WString(text) : WString();
            return 1;
        }
        case kWmGetText: {
            std::lock_guard<std::mutex> lock(Windows().mutex);
            auto data = FindLocked(window);
            if (!data || wParam == 0 || !lParam) return 0;
            // wParam is the buffer capacity in characters, terminator included; the count copied
            // excludes it.
            return static_cast<LResult>(WCopy(reinterpret_cast<char16_t*>(lParam), wParam, data->text));
        }
        case kWmGetTextLength: {
            std::lock_guard<std::mutex> lock(Windows().mutex);
            auto data = FindLocked(window);
            return data ? static_cast<LResult>(data->text.size()) : 0;
        }
        default:
            return 0;
    }
}

Hwnd GetParent(Hwnd window) {
    auto data = Find(window);
    return data ? data->parent : nullptr;
}

// First direct child with that id; later children with the same id are not found.
Hwnd GetDlgItem(Hwnd parent, int id) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(parent);
    if (!data) return nullptr;
    for (Hwnd child : data->children) {
        auto childData = FindLocked(child);
        if (childData && childData->id == id) return child;
    }
    return nullptr;
}

int GetDlgCtrlID(Hwnd window) {
    auto data = Find(window);
    return data ? data->id : 0;
}

bool ShowWindow(Hwnd window, int command) {
    bool wasVisible;
    // Every command except kSwHide shows the window.
    bool visible = command != kSwHide;
    {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        auto data = FindLocked(window);
        if (!data) return false;
        wasVisible = data->visible;
        data->visible = visible;
    }
    // The notification goes out only on a change, after the lock is released; the return value is
    // the old visibility.
    if (wasVisible != visible) SendMessage(window, wi::kWmShowWindow, visible ? 1 : 0, 0);
    return wasVisible;
}

bool IsWindowVisible(Hwnd window) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    // Visible only when the window and every ancestor are; an ancestor whose data is gone makes it
    // invisible.
    for (auto data = FindLocked(window); data; data = FindLocked(data->parent)) {
        if (!data->visible) return false;
        if (!data->parent) return true;
    }
    return false;
}

bool SetWindowText(Hwnd window, WStringView text) {
    // Copied so the text is terminated before its pointer is sent.
    WString terminated(text);
    return SendMessage(window, kWmSetText, 0, reinterpret_cast<LParam>(terminated.c_str())) != 0;
}

WString GetWindowText(Hwnd window) {
    auto length = SendMessage(window, kWmGetTextLength, 0, 0);
    if (length <= 0) return WString();
    // One extra unit for the terminator: "Hello" has length 5, a buffer of 6, and 5 copied.
    WString text(static_cast<size_t>(length) + 1, u'\0');
    auto copied = SendMessage(window, kWmGetText, text.size(), reinterpret_cast<LParam>(text.data()));
    // Clamps the reported count to 0..length in case the procedure reports more or a negative
    // value.
    text.resize(static_cast<size_t>(std::clamp<LResult>(copied, 0, length)));
    return text;
}

bool SetDlgItemText(Hwnd parent, int id, WStringView text) {
    Hwnd item = GetDlgItem(parent, id);
    return item && SetWindowText(item, text);
}

LResult SendDlgItemMessage(Hwnd parent, int id, uint32_t message, WParam wParam, LParam lParam) {
    Hwnd item = GetDlgItem(parent, id);
    return item ? SendMessage(item, message, wParam, lParam) : 0;
}

bool GetClientRect(Hwnd window, Rect* rect) {
    // The shared_ptr keeps data alive between the find and the second lock.
    auto data = Find(window);
    if (!data || !rect) return false;
    // The client area starts at 0,0: rect 10,20,110,70 gives 0,0,100,50.
    std::lock_guard<std::mutex> lock(Windows().mutex);
    *rect = Rect{0, 0, data->rect.right - data->rect.left, data->rect.bottom - data->rect.top};
    return true;
}

bool GetWindowRect(Hwnd window, Rect* rect) {
    auto data = Find(window);
    if (!data || !rect) return false;
    std::lock_guard<std::mutex> lock(Windows().mutex);
    *rect = data->rect;
    return true;
}

bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) {
    {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        auto data = FindLocked(window);
        if (!data) return false;
        data->rect = Rect{x, y, x + width, y + height};
    }
    if (repaint) InvalidateRect(window, nullptr, true);
    return true;
}

bool SetForegroundWindow(Hwnd window) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    if (!FindLocked(window)) return false;
    Windows().foreground = window;
    return true;
}

Hwnd GetForegroundWindow() {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto& registry = Windows();
    return registry.modal.empty() ? registry.foreground : registry.modal.back();
}

LParam SetWindowUserData(Hwnd window, LParam value) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(window);
    if (!data) return 0;
    // Returns the previous value, or 0 for an unknown window.
    return std::exchange(data->userData, value);
}

LParam GetWindowUserData(Hwnd window) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(window);
    return data ? data->userData : 0;
}

// Handles every incoming sent message before looking at the queue, then blocks until something
// arrives; returns false only for WM_QUIT, which it removes.
bool GetMessage(Msg* msg, Hwnd filter, uint32_t minMessage, uint32_t maxMessage) {
    auto queue = CurrentQueue();
    Lock lock(Windows().mutex);
    for (;;) {
        if (!queue->sent.empty()) {
            HandleOneSentLocked(lock, *queue);
            continue;
        }
        if (TakeMessageLocked(*queue, msg, filter, minMessage, maxMessage, true))
            return msg->message != kWmQuit;
        WaitLocked(lock, *queue);
    }
}

// Like GetMessage but never waits: all pending sent messages are handled first, then at most one
// message is taken or looked at.
bool PeekMessage(Msg* msg, Hwnd filter, uint32_t minMessage, uint32_t maxMessage, bool remove) {
    auto queue = CurrentQueue();
    Lock lock(Windows().mutex);
    while (!queue->sent.empty()) HandleOneSentLocked(lock, *queue);
    return TakeMessageLocked(*queue, msg, filter, minMessage, maxMessage, remove);
}

// No key translation exists here; always false.
bool TranslateMessage(const Msg*) { return false; }

LResult DispatchMessage(const Msg* msg) {
    if (!msg) return 0;
    // A timer with a procedure goes to that procedure, with the tick time as its last argument,
    // and never reaches the window.
    if (msg->message == kWmTimer && msg->lParam) {
        reinterpret_cast<TimerProc>(msg->lParam)(msg->window, kWmTimer, msg->wParam, msg->time);
        return 0;
    }
    return CallProcedure(msg->window, msg->message, msg->wParam, msg->lParam);
}

// Same-thread sends call the procedure directly without the lock. Cross-thread sends queue an item
// and wait, meanwhile handling messages sent to this thread, so two threads sending to each other
// do not deadlock; an unknown window or an ended target thread gives 0.
LResult SendMessage(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    auto self = CurrentQueue();
    Lock lock(Windows().mutex);
    auto data = FindLocked(window);
    if (!data) return 0;
    if (data->queue == self) {
        lock.unlock();
        return data->procedure(window, message, wParam, lParam);
    }
    auto target = data->queue;
    if (!target->alive) return 0;
    auto item = std::make_shared<SentItem>();
    *item = SentItem{window, message, wParam, lParam, 0, false, self};
    target->sent.push_back(item);
    target->wake.notify_all();
    while (!item->done) {
        if (!self->sent.empty()) {
            HandleOneSentLocked(lock, *self);
            continue;
        }
        self->wake.wait(lock);
    }
    return item->result;
}

bool PostMessage(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    // A null window posts a thread message to the caller's own queue.
    auto self = window ? nullptr : CurrentQueue();
    std::lock_guard<std::mutex> lock(Windows().mutex);
    std::shared_ptr<Queue> target = self;
    if (window) {
        auto data = FindLocked(window);
        if (!data) return false;
        target = data->queue;
    }
    if (!target->alive) return false;
    target->posted.push_back(Msg{window, message, wParam, lParam, GetTickCount()});
    target->wake.notify_all();
    return true;
}

// lastQuitCode is process-wide and keeps the latest code of any thread.
void PostQuitMessage(int exitCode) {
    auto queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(Windows().mutex);
    queue->quitPending = true;
    queue->quitCode = exitCode;
    Windows().lastQuitCode = exitCode;
    queue->wake.notify_all();
}

int LastQuitCode() {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    return Windows().lastQuitCode;
}

// A window timer runs on the window's queue and replaces one with the same window and id; a null
// window draws a fresh id and runs on the caller's queue.
uintptr_t SetTimer(Hwnd window, uintptr_t id, uint32_t milliseconds, TimerProc procedure) {
    auto self = CurrentQueue();
    Registry& registry = Windows();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::shared_ptr<Queue> queue = self;
    if (window) {
        auto data = FindLocked(window);
        if (!data) return 0;
        queue = data->queue;
    } else {
        id = registry.nextTimerId++;
    }
    auto& timers = registry.timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const TimerData& t) { return t.window == window && t.id == id; }),
                 timers.end());
    // A 0 ms period becomes 1, so due always advances.
    uint32_t period = std::max<uint32_t>(milliseconds, 1);
    timers.push_back(TimerData{window, id, period, GetTickCount() + period, procedure, queue});
    queue->wake.notify_all();
    // An id of 0 is stored as 0 but reported as 1.
    return id ? id : 1;
}

bool KillTimer(Hwnd window, uintptr_t id) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto& timers = Windows().timers;
    auto end = std::remove_if(timers.begin(), timers.end(),
                              [&](const TimerData& t) { return t.window == window && t.id == id; });
    // True when at least one timer matched.
    bool found = end != timers.end();
    timers.erase(end, timers.end());
    return found;
}

// The rectangle is ignored: the whole window becomes invalid, and erase requests accumulate until
// BeginPaint. The wake lets a waiting GetMessage produce the paint.
bool InvalidateRect(Hwnd window, const Rect*, bool erase) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(window);
    if (!data) return false;
    data->invalid = true;
    data->erase = data->erase || erase;
    data->queue->wake.notify_all();
    return true;
}

// Paints at once by sending WM_PAINT past the queue, and only when the window is invalid; the flag
// is cleared before sending so the queue does not paint again.
bool UpdateWindow(Hwnd window) {
    {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        auto data = FindLocked(window);
        if (!data) return false;
        if (!data->invalid) return true;
        data->invalid = false;
    }
    SendMessage(window, kWmPaint, 0, 0);
    return true;
}

Hdc BeginPaint(Hwnd window, PaintStruct* paint) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(window);
    if (!data || !paint) return nullptr;
    data->invalid = false;
    // The device context is the window handle itself, which DrawText and SelectFont turn back into
    // the window.
    paint->dc = reinterpret_cast<Hdc>(window);
    paint->erase = std::exchange(data->erase, false);
    paint->paintRect = Rect{0, 0, data->rect.right - data->rect.left, data->rect.bottom - data->rect.top};
    return paint->dc;
}

bool EndPaint(Hwnd window, const PaintStruct*) { return IsWindow(window); }

// Draws nothing: the text is remembered per top edge, and a hint line is written to the transcript
// only when the text at that edge changes; empty text clears the record silently. Every call
// reports a line height of 16.
int DrawText(Hdc dc, WStringView text, Rect* rect, uint32_t) {
    constexpr int kLineHeight = 16;
    Hwnd window = reinterpret_cast<Hwnd>(dc);
    int top = rect ? rect->top : 0;
    {
        std::lock_guard<std::mutex> lock(Windows().mutex);
        auto data = FindLocked(window);
        if (!data) return 0;
        WString& shown = data->hints[top];
        if (shown == text) return kLineHeight;
        shown = WString(text);
    }
    if (!text.empty()) wi::TranscriptLine("hint " + TranscriptQuote(text));
    return kLineHeight;
}

Hfont CreateFont(int, int, WStringView) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    // Fonts are bare counters, with no size or face kept.
    return reinterpret_cast<Hfont>(Windows().nextFont++);
}

Hfont SelectFont(Hdc dc, Hfont font) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto data = FindLocked(reinterpret_cast<Hwnd>(dc));
    return data ? std::exchange(data->font, font) : nullptr;
}

// Nothing to free; succeeds for any non-null font.
bool DeleteFont(Hfont font) { return font != nullptr; }

bool InjectKey(uint32_t virtualKey) {
    // The foreground is the top modal window when there is one.
    Hwnd front = GetForegroundWindow();
    return front && PostMessage(front, kWmKeyDown, virtualKey, 0);
}

}  // namespace ce
