// The built-in controls and what they show in the screen transcript.
#include "platform/window_controls.h"

#include <functional>
#include <string>
#include <vector>

#include "tests/window/window_test_util.h"

namespace {
using namespace ce;
using window_test::TranscriptOf;
using window_test::WindowTest;

// Hands every message to DefWindowProc, so the host window only holds the controls.
LResult PlainProc(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

class ControlTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // static, so the class is registered once per process, and later tests reuse the first
        // result.
        static bool registered = RegisterClass(WindowClass{u"ControlHost", PlainProc});
        ASSERT_TRUE(registered);
        host_ = CreateWindow(u"ControlHost", u"", kWsVisible, 0, 0, 320, 240, nullptr, 0, nullptr);
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override { DestroyWindow(host_); }

    // Passing 0 for visible creates a hidden text area. The control id 5 matches the test
    // program's text area.
    Hwnd TextArea(uint32_t visible = kWsVisible) {
        return CreateWindow(kEditClass, u"", kWsChild | visible | kWsBorder | kWsVScroll | kEsMultiline, 1, 1,
                            318, 220, host_, 5, nullptr);
    }
    static void Append(Hwnd edit, const WString& line) {
        // 60000 is past any text; positions are cut to the text length, so the replacement
        // appends.
        SendMessage(edit, kEmSetSel, 60000, 60000);
        SendMessage(edit, kEmReplaceSel, 0, reinterpret_cast<LParam>(line.c_str()));
    }
    static WString Text(Hwnd edit) { return GetWindowText(edit); }

    Hwnd host_ = nullptr;
};

struct TextAreaCase {
    const char* name;
    std::function<void(Hwnd)> act;
    std::vector<std::string> shown;
};

TEST_F(ControlTest, TextAreaShowsReplacementsAndAppendedLines) {
    // Replacing the whole text shows a "text" line, and appending at the end shows one "append"
    // line per line. Quotes, backslashes and CR LF are escaped. Inserting anywhere but the end
    // shows the whole new text.
    const std::vector<TextAreaCase> cases = {
        {"replace",
         [](Hwnd e) { SetWindowText(e, u"Terminal-InstallerV2.15\r\n"); },
         {"text \"Terminal-InstallerV2.15\""}},
        {"append lines",
         [](Hwnd e) {
             Append(e, u"one\r\n");
             Append(e, u"two\r\n");
         },
         {"append \"one\"", "append \"two\""}},
        {"a bare line end shows nothing", [](Hwnd e) { Append(e, u"\r\n"); }, {}},
        {"escaping",
         [](Hwnd e) { SetWindowText(e, u"a \"b\" c:\\x\r\nd"); },
         {"text \"a \\\"b\\\" c:\\\\x\\r\\nd\""}},
        {"insert inside shows the whole text",
         [](Hwnd e) {
             SetWindowText(e, u"ac");
             SendMessage(e, kEmSetSel, 1, 1);
             SendMessage(e, kEmReplaceSel, 0, reinterpret_cast<LParam>(u"b"));
         },
         {"text \"ac\"", "text \"abc\""}},
    };
    for (const auto& c : cases) {
        Hwnd edit = TextArea();
        EXPECT_EQ(TranscriptOf([&] { c.act(edit); }), c.shown) << c.name;
        DestroyWindow(edit);
    }
    // Passing 0 hides the text area. It still stores its text, as the last check shows.
    Hwnd hidden = TextArea(0);
    EXPECT_TRUE(TranscriptOf([&] {
                    SetWindowText(hidden, u"x");
                    Append(hidden, u"y\r\n");
                }).empty())
        << "a hidden text area shows nothing";
    EXPECT_EQ(Text(hidden), u"xy\r\n");
}

TEST_F(ControlTest, TextAreaCaretPositionsAreCutToTheText) {
    Hwnd edit = TextArea();
    SetWindowText(edit, u"abc");
    SendMessage(edit, kEmSetSel, 60000, 60000);
    // The result packs the start in the low half and the end in the high half.
    EXPECT_EQ(SendMessage(edit, kEmGetSel, 0, 0), MakeLParam(3, 3));
    // An end of -1 selects to the end of the text.
    SendMessage(edit, kEmSetSel, 0, -1);
    EXPECT_EQ(SendMessage(edit, kEmGetSel, 0, 0), MakeLParam(0, 3));
    SendMessage(edit, kEmReplaceSel, 0, reinterpret_cast<LParam>(u"x\r\ny\r\nz"));
    EXPECT_EQ(Text(edit), u"x\r\ny\r\nz");
    EXPECT_EQ(SendMessage(edit, kEmGetLineCount, 0, 0), 3);
    SendMessage(edit, kEmLineScroll, 0, 60000);
    // "x\r\ny\r\nz" has three lines, so 60000 lines of scrolling stops at index 2.
    EXPECT_EQ(SendMessage(edit, kEmGetFirstVisibleLine, 0, 0), 2) << "scrolling stops at the last line";
    SendMessage(edit, kEmScroll, kSbLineUp, 0);
    EXPECT_EQ(SendMessage(edit, kEmGetFirstVisibleLine, 0, 0), 1);
}

TEST_F(ControlTest, TextAreaKeepsTheNewestSixtyThousandBytes) {
    Hwnd edit = TextArea();
    auto line = [](int n) {
        // 100000 + n keeps six digits, so each line has 5 + 6 + 2 = 13 characters.
        WString digits = FromUtf8(std::to_string(100000 + n));
        return u"line " + digits + u"\r\n";
    };
    const size_t lineLength = line(0).size();
    const int lines = 3000;
    TranscriptOf([&] {
        for (int n = 0; n < lines; ++n) Append(edit, line(n));
    });
    WString text = Text(edit);
    // The limit is counted in characters; two bytes each, that makes the sixty thousand bytes of
    // the test's name.
    ASSERT_EQ(SendMessage(edit, kEmGetLimitText, 0, 0), 30000);
    EXPECT_LE(text.size() * 2, 60000u);
    // 30000 / 13 = 2307 lines, or 29991 characters, are kept. The first kept line is line(693).
    const int kept = static_cast<int>(30000 / lineLength);
    EXPECT_EQ(text.size(), kept * lineLength) << "only whole lines are dropped";
    EXPECT_EQ(text.substr(0, lineLength), line(lines - kept)) << "the oldest lines go first";
    EXPECT_EQ(text.substr(text.size() - lineLength), line(lines - 1)) << "the newest line stays";

    // After trimming, appending still shows as a single append.
    auto shown = TranscriptOf([&] { Append(edit, u"last\r\n"); });
    EXPECT_EQ(shown, std::vector<std::string>{"append \"last\""});
    EXPECT_EQ(Text(edit).substr(Text(edit).size() - 6), u"last\r\n");
}

TEST_F(ControlTest, KeyNumberDisplayShowsWhileVisible) {
    // A centred edit shows as "keynumber". It is created without kWsVisible, so it starts hidden.
    Hwnd display =
        CreateWindow(kEditClass, u"", kWsChild | kWsBorder | kEsCenter, 1, 221, 318, 18, host_, 5, nullptr);
    auto shown = TranscriptOf([&] {
        SetWindowText(display, u"3");   // hidden: nothing
        ShowWindow(display, kSwShow);   // keynumber 3
        SetWindowText(display, u"3");   // unchanged: nothing
        SetWindowText(display, u"17");  // keynumber 17
        ShowWindow(display, kSwHide);
        SetWindowText(display, u"4");  // hidden: nothing
        ShowWindow(display, kSwShow);  // keynumber 4
    });
    // Setting the same text while visible shows nothing; showing the window again shows its
    // current text.
    EXPECT_EQ(shown, (std::vector<std::string>{"keynumber 3", "keynumber 17", "keynumber 4"}));
}

TEST_F(ControlTest, ProgressBarRunsThroughItsRangeAndStartsAgain) {
    InitCommonControls();
    Hwnd bar = CreateWindow(kProgressClass, u"ProgressBar", kWsChild | kWsVisible | kPbsSmooth, 2, 223, 316,
                            15, host_, 0, nullptr);
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> expected;
    auto shown = TranscriptOf([&] {
        SendMessage(bar, kPbmSetRange, 0, MakeLParam(0, 50));
        SendMessage(bar, kPbmSetStep, 1, 0);
        // With a range of 0..50 and a step of 1, the first 50 steps show 1 to 50. Step 51 wraps to
        // 0, and step 52 moves to 1.
        for (int i = 0; i < 52; ++i) SendMessage(bar, kPbmStepIt, 0, 0);
        // 80 is cut to the top of the range, so it shows 50. The next SetPos of 50 then changes
        // nothing.
        SendMessage(bar, kPbmSetPos, 80, 0);
        SendMessage(bar, kPbmSetPos, 50, 0);  // unchanged: nothing
        SendMessage(bar, kPbmSetPos, 0, 0);
    });
    for (int p = 1; p <= 50; ++p) expected.push_back("progress " + std::to_string(p));
    for (int p : {0, 1, 50, 0}) expected.push_back("progress " + std::to_string(p));
    EXPECT_EQ(shown, expected);

    ShowWindow(bar, kSwHide);
    EXPECT_TRUE(TranscriptOf([&] { SendMessage(bar, kPbmSetPos, 10, 0); }).empty())
        << "a hidden bar shows nothing";
    // A hidden bar still keeps the position it was given.
    EXPECT_EQ(SendMessage(bar, kPbmGetPos, 0, 0), 10);
}

TEST_F(ControlTest, ListBoxKeepsLinesInOrder) {
    Hwnd list = CreateWindow(kListBoxClass, u"", kWsChild | kWsVisible, 0, 0, 100, 100, host_, 1002, nullptr);
    // The lines stay in the order they were added, not sorted.
    for (const char16_t* line : {u"b", u"a", u"Info"}) {
        SendMessage(list, kLbAddString, 0, reinterpret_cast<LParam>(line));
    }
    EXPECT_EQ(SendMessage(list, kLbGetCount, 0, 0), 3);
    // There is no selection until one is set.
    EXPECT_EQ(SendMessage(list, kLbGetCurSel, 0, 0), kLbErr);
    // An index past the last line is refused with kLbErr.
    EXPECT_EQ(SendMessage(list, kLbSetCurSel, 5, 0), kLbErr);
    EXPECT_EQ(SendMessage(list, kLbSetCurSel, 2, 0), 2);
    char16_t buffer[8] = {};
    // The length is in characters, without the terminating zero.
    ASSERT_EQ(SendMessage(list, kLbGetTextLen, 2, 0), 4);
    EXPECT_EQ(SendMessage(list, kLbGetText, 2, reinterpret_cast<LParam>(buffer)), 4);
    EXPECT_EQ(WString(buffer), u"Info");
    EXPECT_EQ(SendMessage(list, kLbGetText, 3, reinterpret_cast<LParam>(buffer)), kLbErr);
    SendMessage(list, kLbResetContent, 0, 0);
    EXPECT_EQ(SendMessage(list, kLbGetCount, 0, 0), 0);
    // Resetting the content also clears the selection.
    EXPECT_EQ(SendMessage(list, kLbGetCurSel, 0, 0), kLbErr);
}

}  // namespace
