// The hand-over between the installer's threads and its main window: status lines arrive whole and in order,
// an end message carries its own text, and a question waits for the answer.
#include "installer/user_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "installer/installer_state.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "terminal_fixture.h"

namespace installer {
namespace {

constexpr uint32_t kWriterDone = ce::kWmUser + 100;

std::vector<ce::WString> gShownLines;
std::vector<ce::WString> gMessageTexts;

// A main window that shows status lines as the installer's paint step does and answers questions with OK.
ce::LResult TestWindowProc(ce::Hwnd window, uint32_t message, ce::WParam wParam, ce::LParam lParam) {
    switch (message) {
        case ce::kWmPaint: {
            ce::PaintStruct paint;
            ce::BeginPaint(window, &paint);
            ce::WString line = PendingStatusText();
            if (!line.empty()) gShownLines.push_back(line);
            StatusLineShown();
            ce::EndPaint(window, &paint);
            return 0;
        }
        case kQuestion:
            gMessageTexts.push_back(MessageTextOf(lParam));
            State().boxResult = 1;
            return 0;
        case kWriterDone:
            ce::PostQuitMessage(0);
            return 0;
        default:
            return ce::DefWindowProc(window, message, wParam, lParam);
    }
}

class UserMessagesTest : public TerminalTest {};

// The paint step reads the status text, then acknowledges it; a line handed over between the two is not lost
// but waits for the next paint step.
TEST_F(UserMessagesTest, LineHandedOverWhileThePaintStepRunsIsKeptForTheNextOne) {
    ce::SetTimeScale(0.0001);
    ASSERT_TRUE(ce::RegisterClass(ce::WindowClass{u"LateLineTest", ce::DefWindowProc}));
    ce::Hwnd window = ce::CreateWindow(u"LateLineTest", u"", ce::kWsVisible, 0, 0, 10, 10, nullptr, 0, nullptr);
    ASSERT_NE(window, nullptr);
    State().mainThread = std::this_thread::get_id();
    State().mainWindow = window;

    EXPECT_EQ(PendingStatusText(), u"");
    std::thread writer([] { ShowStatusLine(u"late line"); });
    while (!StatusLinePending()) ce::Sleep(1);
    StatusLineShown();
    EXPECT_TRUE(StatusLinePending());
    EXPECT_EQ(PendingStatusText(), u"late line");
    StatusLineShown();
    writer.join();
    EXPECT_FALSE(StatusLinePending());

    ce::DestroyWindow(window);
    State().mainWindow = nullptr;
}

TEST_F(UserMessagesTest, StatusLinesArriveWholeAndInOrderWhileQuestionsAreAnswered) {
    ce::SetTimeScale(0.0001);
    ASSERT_TRUE(ce::RegisterClass(ce::WindowClass{u"HandOverTest", TestWindowProc}));
    ce::Hwnd window =
        ce::CreateWindow(u"HandOverTest", u"", ce::kWsVisible, 0, 0, 100, 100, nullptr, 0, nullptr);
    ASSERT_NE(window, nullptr);
    State().mainThread = std::this_thread::get_id();
    State().mainWindow = window;

    std::vector<ce::WString> written;
    std::vector<int> answers;
    auto writer = [&](int first) {
        for (int n = first; n < first + 200; ++n) {
            ce::WString line = u"status line " + ce::FromUtf8(std::to_string(n)) + u" of the run";
            ShowStatusLine(line);
            if (n % 50 == 0)
                answers.push_back(AskUser(kQuestion, u"go on " + ce::FromUtf8(std::to_string(n)) + u"?"));
        }
    };
    std::thread executor([&] {
        writer(0);
        ce::PostMessage(window, kWriterDone, 0, 0);
    });
    ce::Msg msg;
    while (ce::GetMessage(&msg, nullptr, 0, 0)) ce::DispatchMessage(&msg);
    executor.join();

    ASSERT_EQ(gShownLines.size(), 200u);
    for (int n = 0; n < 200; ++n)
        EXPECT_EQ(gShownLines[static_cast<size_t>(n)],
                  u"status line " + ce::FromUtf8(std::to_string(n)) + u" of the run");
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(gMessageTexts,
              (std::vector<ce::WString>{u"go on 0?", u"go on 50?", u"go on 100?", u"go on 150?"}));
    EXPECT_FALSE(StatusLinePending());

    // Once the main window is gone, writers are let go instead of waiting for a paint that never comes.
    ReleaseStatusWriters();
    std::thread late([] { ShowStatusLine(u"after the end"); });
    late.join();
    ce::DestroyWindow(window);
    State().mainWindow = nullptr;
}

}  // namespace
}  // namespace installer
