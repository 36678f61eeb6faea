// Windows, queues, sent and posted messages, timers, the paint step and key input.
#include "platform/window.h"

#include <future>
#include <thread>
#include <vector>

#include "tests/window/window_test_util.h"

namespace {
using namespace ce;
using window_test::RunMessageLoop;
using window_test::TranscriptOf;
using window_test::WindowTest;

// These are private message ids; kWmUser + 10 further down serves as a posted marker.
constexpr uint32_t kAsk = kWmUser + 1;
constexpr uint32_t kAskBack = kWmUser + 2;
constexpr uint32_t kQuit = kWmUser + 3;

std::thread::id gHandledOn;
Hwnd gOther = nullptr;
std::vector<uint32_t> gSeen;

LResult RecordingProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kAsk:
            gHandledOn = std::this_thread::get_id();
            // With no gOther, kAsk doubles wParam: 21 gives 42. With gOther set, it sends kAskBack
            // there and adds 1: 5 becomes 105, then 106.
            return gOther ? SendMessage(gOther, kAskBack, wParam, 0) + 1 : static_cast<LResult>(wParam * 2);
        case kAskBack:
            return static_cast<LResult>(wParam + 100);
        case kQuit:
            PostQuitMessage(static_cast<int>(wParam));
            return 0;
        case kWmPaint:
        case kWmKeyDown:
        case kWmUser + 10:
            // For key messages the key code is recorded instead of the message id, so gSeen mixes
            // both kinds of value.
            gSeen.push_back(message == kWmKeyDown ? static_cast<uint32_t>(wParam) : message);
            return DefWindowProc(window, message, wParam, lParam);
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

Hwnd CreateRecordingWindow() {
    static bool registered = RegisterClass(WindowClass{u"RecordingWindow", RecordingProc});
    EXPECT_TRUE(registered);
    // Resets the shared globals so each test starts with no partner window and an empty record.
    gOther = nullptr;
    gSeen.clear();
    return CreateWindow(u"RecordingWindow", u"", kWsVisible, 0, 0, 320, 240, nullptr, 0, nullptr);
}

TEST_F(WindowTest, SendFromAnotherThreadIsHandledOnTheWindowThread) {
    Hwnd window = CreateRecordingWindow();
    ASSERT_NE(window, nullptr);
    LResult answer = 0;
    std::thread sender([&] {
        answer = SendMessage(window, kAsk, 21, 0);
        // The quit is posted only after the send returned, so the loop has handled kAsk before it
        // ends with code 7.
        PostMessage(window, kQuit, 7, 0);
    });
    EXPECT_EQ(RunMessageLoop(), 7);
    sender.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(gHandledOn, std::this_thread::get_id());
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(SendMessage(window, kAsk, 1, 0), 0) << "a destroyed window answers nothing";
}

TEST_F(WindowTest, ThreadsSendingToEachOtherDoNotLockUp) {
    Hwnd mine = CreateRecordingWindow();
    std::promise<Hwnd> created;
    std::thread other([&] {
        Hwnd theirs = CreateWindow(u"RecordingWindow", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
        created.set_value(theirs);
        RunMessageLoop();
        DestroyWindow(theirs);
    });
    Hwnd theirs = created.get_future().get();
    // This is set after their window exists. Their kAsk sends back to my window while this thread
    // is blocked in SendMessage, so the test finishes only if a waiting sender handles incoming
    // sends.
    gOther = mine;  // their kAsk asks my window back while I wait for them
    EXPECT_EQ(SendMessage(theirs, kAsk, 5, 0), 106);
    PostMessage(theirs, kQuit, 0, 0);
    other.join();
    // The other thread destroys its window before it ends.
    EXPECT_FALSE(IsWindow(theirs)) << "the other thread's window ends with it";
    DestroyWindow(mine);
}

int gTicks = 0;
void QuitTick(Hwnd window, uint32_t, uintptr_t id, uint32_t) {
    KillTimer(window, id);
    PostQuitMessage(0);
}
// The third tick kills its timer and leaves time for any tick that should not come.
void CountTick(Hwnd window, uint32_t, uintptr_t id, uint32_t) {
    // After the third tick, the 250 ms timer is killed and a 2000 ms quit timer is set, leaving
    // room for eight more periods in which a stray tick would show.
    if (++gTicks != 3) return;
    KillTimer(window, id);
    SetTimer(window, 20, 2000, QuitTick);
}

TEST_F(WindowTest, TimersRepeatUntilKilled) {
    Hwnd window = CreateRecordingWindow();
    gTicks = 0;
    // SetTimer returns the id it was given.
    EXPECT_EQ(SetTimer(window, 50, 250, CountTick), 50u);
    RunMessageLoop();
    EXPECT_EQ(gTicks, 3) << "the 250 ms timer ticks no more after KillTimer";
    // Killing a timer that is already gone returns false.
    EXPECT_FALSE(KillTimer(window, 50));
    DestroyWindow(window);
}

TEST_F(WindowTest, PaintComesAfterPostedMessagesAndUpdateWindowPaintsAtOnce) {
    Hwnd window = CreateRecordingWindow();
    std::thread writer([&] {
        // The window is invalidated before the marker is posted, yet the expected order is marker
        // then paint: paint is delivered only when no posted message waits. The quit ends the loop
        // first, and the PeekMessage loop then dispatches the pending paint.
        InvalidateRect(window, nullptr, true);
        PostMessage(window, kWmUser + 10, 0, 0);
        PostMessage(window, kQuit, 0, 0);
    });
    writer.join();
    RunMessageLoop();
    Msg msg;
    while (PeekMessage(&msg, nullptr, 0, 0, true)) DispatchMessage(&msg);
    EXPECT_EQ(gSeen, (std::vector<uint32_t>{kWmUser + 10, kWmPaint}));

    gSeen.clear();
    UpdateWindow(window);
    // UpdateWindow does nothing when nothing is invalid.
    EXPECT_TRUE(gSeen.empty()) << "a valid window is not painted";
    InvalidateRect(window, nullptr, false);
    UpdateWindow(window);
    EXPECT_EQ(gSeen, std::vector<uint32_t>{kWmPaint});
    // UpdateWindow painted directly, leaving no paint request queued.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, false)) << "the paint request was used up";
    DestroyWindow(window);
}

const char16_t* gLines[2] = {u"", u""};
LResult LinesProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    if (message != kWmPaint) return DefWindowProc(window, message, wParam, lParam);
    PaintStruct paint;
    Hdc dc = BeginPaint(window, &paint);
    for (int i = 0; i < 2; ++i) {
        // The two lines are 58 units apart: y 98 to 136 and 156 to 194.
        Rect line{30, 98 + 58 * i, 600, 136 + 58 * i};
        DrawText(dc, gLines[i], &line, kDtLeft | kDtSingleLine);
    }
    EndPaint(window, &paint);
    return 0;
}

TEST_F(WindowTest, DrawnLinesShowAsHintsWhenTheyChange) {
    ASSERT_TRUE(RegisterClass(WindowClass{u"Center", LinesProc}));
    Hwnd window = CreateWindow(u"Center", u"Z40/Z41-Update-Tool", kWsPopup | kWsVisible, 100, 100, 600, 300,
                               nullptr, 0, nullptr);
    auto paint = [&](const char16_t* first, const char16_t* second) {
        gLines[0] = first;
        gLines[1] = second;
        InvalidateRect(window, nullptr, true);
        UpdateWindow(window);
    };
    auto lines = TranscriptOf([&] {
        paint(u"Start update", u"");
        paint(u"Start update", u"");
        paint(u"Check RS232 power", u"Old firmware: \"1.0\"");
        paint(u"Check RS232 power", u"");
    });
    // Hints appear only when a line's text changes: the repeated paint adds none, and neither do
    // the empty lines or the second line going back to empty.
    EXPECT_EQ(lines, (std::vector<std::string>{"hint \"Start update\"", "hint \"Check RS232 power\"",
                                               "hint \"Old firmware: \\\"1.0\\\"\""}));
    DestroyWindow(window);
}

TEST_F(WindowTest, InjectedKeysReachTheForegroundWindow) {
    // With no foreground window, InjectKey returns false.
    EXPECT_FALSE(InjectKey(kVkReturn)) << "no window, no key";
    Hwnd window = CreateRecordingWindow();
    EXPECT_EQ(GetForegroundWindow(), window);
    std::thread keyboard([] {
        // Keys injected from another thread reach the foreground window's queue in order.
        for (uint32_t key : {kVkDown, kVkUp, kVkReturn, kVkEscape}) InjectKey(key);
    });
    keyboard.join();
    PostMessage(window, kQuit, 0, 0);
    RunMessageLoop();
    EXPECT_EQ(gSeen, (std::vector<uint32_t>{kVkDown, kVkUp, kVkReturn, kVkEscape}));
    DestroyWindow(window);
}

}  // namespace
