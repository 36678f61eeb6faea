// The modal list dialog and message boxes: keys, transcript, and the messages they keep handling while open.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgbox.h"
#include "platform/thread.h"
#include "platform/window_controls.h"
#include "tests/window/window_test_util.h"

namespace {
using namespace ce;
using window_test::TranscriptOf;
using window_test::WindowTest;

// ---- list dialog ----

struct ListRun {
    // Holds the keys pressed during the dialog's start, and the line read on OK or Cancel. It
    // starts at -2 so a run where that branch never ran can't be mistaken for any list index 0 to
    // 2.
    std::vector<uint32_t> keys;
    int chosenLine = -2;
};

intptr_t ListDialogProc(Hwnd dialog, uint32_t message, WParam wParam, LParam lParam) {
    // The run pointer arrives only with kWmInitDialog's lParam, so it is kept here for the later
    // kWmCommand. Each DialogBoxIndirect call sets it again, so the cases work when run one after
    // another, but not for two list dialogs open at once.
    static ListRun* run = nullptr;
    switch (message) {
        case kWmInitDialog:
            run = reinterpret_cast<ListRun*>(lParam);
            SetDlgItemText(dialog, 1008, u"Terminal-Installer");
            for (const char16_t* line : {u"Install \"CE\"", u"Backup", u"Info"}) {
                SendDlgItemMessage(dialog, 1002, kLbAddString, 0, reinterpret_cast<LParam>(line));
            }
            SendDlgItemMessage(dialog, 1002, kLbSetCurSel, 0, 0);
            // The keys are injected before the dialog is shown, so they wait in its queue and are
            // handled by the dialog's own loop once it runs.
            for (uint32_t key : run->keys) InjectKey(key);
            return 1;
        case kWmCommand:
            if (LoWord(wParam) == kIdDialogOk || LoWord(wParam) == kIdDialogCancel) {
                // The selection is read before kLbResetContent empties the list; read after the
                // reset, the chosen line would be gone.
                run->chosenLine = static_cast<int>(SendDlgItemMessage(dialog, 1002, kLbGetCurSel, 0, 0));
                SendDlgItemMessage(dialog, 1002, kLbResetContent, 0, 0);
                // The command id becomes the return value of DialogBoxIndirect, which the test
                // compares with kIdDialogOk or kIdDialogCancel.
                EndDialog(dialog, LoWord(wParam));
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

// Control 1008 gets its title text in kWmInitDialog, and 1002 is the list box that the procedures
// fill and query.
const DialogControl kListControls[] = {
    {1007, kStaticClass, u"", kWsVisible, 200, 0, 40, 20},  // the maker's logo: no text, so no title
    {1008, kStaticClass, u"", kWsVisible, 10, 5, 200, 12},
    {1006, kStaticClass, u"V2.15", kWsVisible, 210, 5, 40, 12},
    {1002, kListBoxClass, u"", kWsVisible | kWsVScroll, 10, 20, 240, 100},
};
// The 4 here must match the number of entries in kListControls.
const DialogTemplate kListDialog = {u"", 0, 0, 260, 130, kListControls, 4};

// Builds the transcript line expected when the list is shown with a given selection; for example,
// ListLine(1) ends in "selected 1". The quotes inside the first item appear escaped as \".
std::string ListLine(int selected) {
    return "list \"Terminal-Installer\" [\"Install \\\"CE\\\"\", \"Backup\", \"Info\"] selected " +
           std::to_string(selected);
}

struct ListCase {
    const char* name;
    std::vector<uint32_t> keys;
    intptr_t result;
    int chosenLine;
    // There is one transcript line per selection the dialog shows. In "down stops at the last
    // line", three Downs from 0 show 0, 1, 2; the third Down leaves 2, so no fourth line appears.
    // In "up stops at the first line", Up at 0 adds nothing, then Down and Up give 1 and 0.
    std::vector<int> shownSelections;
};

TEST_F(WindowTest, ListDialogFollowsUpDownReturnEscape) {
    const std::vector<ListCase> cases = {
        {"return at once", {kVkReturn}, kIdDialogOk, 0, {0}},
        {"down twice", {kVkDown, kVkDown, kVkReturn}, kIdDialogOk, 2, {0, 1, 2}},
        {"down stops at the last line", {kVkDown, kVkDown, kVkDown, kVkReturn}, kIdDialogOk, 2, {0, 1, 2}},
        {"up stops at the first line", {kVkUp, kVkDown, kVkUp, kVkReturn}, kIdDialogOk, 0, {0, 1, 0}},
        {"escape", {kVkDown, kVkEscape}, kIdDialogCancel, 1, {0, 1}},
    };
    // In the escape case, Cancel still reads the current selection, so chosenLine is 1 after one
    // Down.
    for (const auto& c : cases) {
        ListRun run{c.keys};
        intptr_t result = 0;
        auto shown = TranscriptOf([&] {
            result = DialogBoxIndirect(nullptr, kListDialog, ListDialogProc, reinterpret_cast<LParam>(&run));
        });
        std::vector<std::string> expected;
        for (int selected : c.shownSelections) expected.push_back(ListLine(selected));
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(run.chosenLine, c.chosenLine) << c.name;
        EXPECT_EQ(shown, expected) << c.name;
    }
    // This is checked once after all cases: each ended dialog has left the foreground.
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "the dialog is gone";
}

// Ends the dialog from inside its own start and reports kWmInitDialog as handled (1); every other
// message returns 0.
intptr_t EndAtOnceProc(Hwnd dialog, uint32_t message, WParam, LParam) {
    if (message == kWmInitDialog) EndDialog(dialog, 1);
    return message == kWmInitDialog;
}

TEST_F(WindowTest, ListDialogEndedDuringItsStartIsNeverShown) {
    intptr_t result = 0;
    // The result 1 is the value given to EndDialog, and the empty transcript shows that the dialog
    // was never drawn.
    auto shown = TranscriptOf([&] { result = DialogBoxIndirect(nullptr, kListDialog, EndAtOnceProc, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(shown.empty());
}

// ---- message boxes ----

std::vector<uint32_t> gBoxKeys;
// The timer kills itself before injecting, so the keys are pressed once even though timers repeat.
void PressBoxKeys(Hwnd window, uint32_t, uintptr_t id, uint32_t) {
    KillTimer(window, id);
    for (uint32_t key : gBoxKeys) InjectKey(key);
}

LResult HostProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    return message == kWmUser ? static_cast<LResult>(wParam + 1)
                              : DefWindowProc(window, message, wParam, lParam);
}

class BoxTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The static makes RegisterClass run once for all BoxTest cases; later SetUps reuse the
        // stored result.
        static bool registered = RegisterClass(WindowClass{u"BoxHost", HostProc});
        ASSERT_TRUE(registered);
        // Each message box in these tests is given main_ as its owner window, and main_'s HostProc
        // answers kWmUser.
        main_ = CreateWindow(u"BoxHost", u"kvrim_instsw", kWsVisible, 0, 0, 320, 240, nullptr, 0, nullptr);
    }
    void TearDown() override { DestroyWindow(main_); }
    Hwnd main_ = nullptr;
};

struct BoxCase {
    uint32_t type;
    std::vector<uint32_t> keys;
    int answer;
    std::string shown;
};

TEST_F(BoxTest, BoxAnswersTheKeys) {
    const std::vector<BoxCase> cases = {
        {kMbOk | kMbIconError, {kVkReturn}, kIdOk, "icon=error buttons=ok"},
        {kMbOk, {kVkEscape}, kIdOk, "icon=none buttons=ok"},
        {kMbOkCancel | kMbIconExclamation, {kVkEscape}, kIdCancel, "icon=exclamation buttons=okcancel"},
        {kMbOkCancel | kMbDefButton2, {kVkReturn}, kIdCancel, "icon=none buttons=okcancel"},
        {kMbOkCancel, {kVkDown, kVkDown, kVkReturn}, kIdCancel, "icon=none buttons=okcancel"},
        {kMbOkCancel | kMbDefButton2, {kVkUp, kVkReturn}, kIdOk, "icon=none buttons=okcancel"},
        {kMbYesNo | kMbIconQuestion, {kVkReturn}, kIdYes, "icon=question buttons=yesno"},
        {kMbYesNo | kMbIconQuestion, {kVkEscape}, kIdNo, "icon=question buttons=yesno"},
    };
    for (const auto& c : cases) {
        gBoxKeys = c.keys;
        // The timer fires inside the box's modal loop, after the box is in front, so the keys go
        // to the box. For kMbOkCancel, the first Down moves to Cancel and the second stays there,
        // so Return gives kIdCancel. Under kMbDefButton2, Up moves back to OK. Escape gives kIdOk
        // on an OK-only box and kIdNo on Yes/No.
        SetTimer(main_, 30, 100, PressBoxKeys);  // the keys come while the box is open
        int answer = 0;
        auto shown =
            TranscriptOf([&] { answer = MessageBox(main_, u"Text \"1\"", u"Hinweis", c.type | kMbTopmost); });
        // The numeric type names the failing case in assertion messages.
        std::string row = std::to_string(c.type);
        EXPECT_EQ(answer, c.answer) << row;
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"box caption=\"Hinweis\" " + c.shown + " text=\"Text \\\"1\\\"\"",
                                            "answer " + std::to_string(c.answer)}))
            << row;
    }
}

TEST_F(BoxTest, OpenBoxKeepsHandlingSentMessagesAndTimers) {
    // The tick counter is static so the captureless timer lambda can reach it, and atomic because
    // the executor thread reads it.
    static std::atomic<int> ticks{0};
    ticks = 0;
    SetTimer(main_, 50, 250, [](Hwnd, uint32_t, uintptr_t, uint32_t) { ++ticks; });
    LResult sentAnswer = 0;
    std::thread executor([&] {
        // SendMessage blocks until main_'s thread handles the message. That thread is inside
        // MessageBox, so getting 42 (41 + 1 from HostProc) shows the box's loop dispatches sent
        // messages.
        sentAnswer = SendMessage(main_, kWmUser, 41, 0);  // returns only if the box's loop handles it
        while (ticks < 3) Sleep(50);
        InjectKey(kVkReturn);
    });
    int answer = 0;
    TranscriptOf([&] { answer = MessageBox(main_, u"", u"", kMbOk); });
    executor.join();
    KillTimer(main_, 50);
    EXPECT_EQ(sentAnswer, 42);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(answer, kIdOk);
    EXPECT_EQ(GetForegroundWindow(), main_) << "keys go back to the main window";
}

// The worker's question box comes from the executor thread while the main thread shows the list: the newest
// window in front takes the keys, and the list gets them again when the box is gone.
TEST_F(BoxTest, BoxOfAnotherThreadTakesTheKeysBeforeTheList) {
    // Both are static so the captureless Proc and its lambdas can use them; executor also outlives
    // Proc so the test can Join it.
    static int boxAnswer = 0;
    static Thread executor;
    struct Run {
        static intptr_t Proc(Hwnd dialog, uint32_t message, WParam wParam, LParam lParam) {
            if (message == kWmInitDialog) {
                SendDlgItemMessage(dialog, 1002, kLbAddString, 0, reinterpret_cast<LParam>(u"Info"));
                SendDlgItemMessage(dialog, 1002, kLbSetCurSel, 0, 0);
                executor = Thread([] {
                    // This box has no owner and defaults to its second button, No, so only the Up
                    // key can make the answer Yes.
                    boxAnswer = MessageBox(nullptr, u"Registry?", u"Warning", kMbYesNo | kMbDefButton2);
                    // Runs after the box has answered, so Escape reaches the list again, which
                    // then ends with kIdDialogCancel.
                    InjectKey(kVkEscape);
                });
                SetTimer(dialog, 1, 100, [](Hwnd window, uint32_t, uintptr_t id, uint32_t) {
                    // The timer repeats until the list is no longer foreground, that is, until the
                    // other thread's box is in front. Only then do Up (No to Yes) and Return go to
                    // the box.
                    if (GetForegroundWindow() == window) return;  // the box is not open yet
                    KillTimer(window, id);
                    InjectKey(kVkUp);
                    InjectKey(kVkReturn);
                });
                return 1;
            }
            // Ends with the full wParam, so Escape gives kIdDialogCancel as the result.
            if (message == kWmCommand) EndDialog(dialog, static_cast<intptr_t>(wParam));
            return message == kWmCommand;
        }
    };
    intptr_t result = 0;
    auto shown = TranscriptOf([&] { result = DialogBoxIndirect(main_, kListDialog, Run::Proc, 0); });
    executor.Join();
    EXPECT_EQ(boxAnswer, kIdYes) << "Up moved the box's focus to Yes";
    EXPECT_EQ(result, kIdDialogCancel) << "Escape after the box reached the list";
    // The last transcript line is the box's answer line, in the format checked in
    // BoxAnswersTheKeys.
    EXPECT_EQ(shown.back(), "answer 6");
}

}  // namespace
