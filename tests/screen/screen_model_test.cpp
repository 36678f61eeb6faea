// The display state kept from transcript lines.
#include "sim/screen/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvsim::BoxButtons;
using kvsim::BoxIcon;
using kvsim::DisplaySetup;
using kvsim::ScreenLayout;
using kvsim::ScreenModel;

// Feeds transcript lines to kvsim::ScreenModel through Take and checks the display state it keeps.
// That state covers the text area, the list and its selection, a message box above it, the key
// number and progress bar, the update tool's four lines, and the powered-off flag. Lines are taken
// in order, since each one changes the state left by those before it. The tests expect Take to
// return true when a line changed the screen, and false for malformed lines, foreign lines and
// repeats, which leave the state as it was.
const std::string kList =
    "list \"Terminal-Installer\" [\"Windows CE\", \"Switch \\\"off\\\"\", \"Info\"] selected 1";

// The layout defaults to the installer's; the update tool cases pass ScreenLayout::UpdateTool.
ScreenModel Fed(const std::vector<std::string>& lines, ScreenLayout layout = ScreenLayout::Installer) {
    DisplaySetup setup;
    setup.layout = layout;
    ScreenModel model(setup);
    for (const auto& line : lines) model.Take(line);
    return model;
}

TEST(ScreenModel, TextAreaReplacedAndAppended) {
    // A text line replaces the whole area, so "first" and "second" are gone. An append adds lines
    // after the text. Escapes are decoded and \r\n splits lines: "a\r\nb\\c" becomes "a" and
    // "b\c".
    auto model = Fed({"text \"first\\r\\nsecond\"", "text \"Installation started.\"", "append \"Writing...\"",
                      "append \"a\\r\\nb\\\\c\""});
    EXPECT_EQ(model.State().textLines,
              (std::vector<std::string>{"Installation started.", "Writing...", "a", "b\\c"}));
}

TEST(ScreenModel, ListOpensMovesAndClosesWithTheMainWindowsNextText) {
    auto open = Fed({"text \"Terminal-InstallerV2.15\"", kList});
    ASSERT_TRUE(open.State().list);
    EXPECT_EQ(open.State().list->title, "Terminal-Installer");
    // The escaped quotes in kList come back as plain quotes in the second line.
    EXPECT_EQ(open.State().list->lines, (std::vector<std::string>{"Windows CE", "Switch \"off\"", "Info"}));
    EXPECT_EQ(open.State().list->selected, 1);
    // A key number shown while the list is open leaves it open; a text or the running bar closes it.
    EXPECT_TRUE(Fed({kList, "keynumber 0"}).State().list);
    EXPECT_FALSE(Fed({kList, "keynumber 0", "text \"Installation started.\""}).State().list);
    EXPECT_FALSE(Fed({kList, "append \"x\""}).State().list);
    EXPECT_FALSE(Fed({kList, "progress 3"}).State().list);
}

TEST(ScreenModel, BoxStaysAboveTheListUntilAnswered) {
    auto model =
        Fed({kList, "box caption=\"Warnung\" icon=error buttons=okcancel text=\"Line 1\\nLine \\\"2\\\"\""});
    ASSERT_TRUE(model.State().box);
    EXPECT_TRUE(model.State().list);
    EXPECT_EQ(model.State().box->caption, "Warnung");
    EXPECT_EQ(model.State().box->icon, BoxIcon::Error);
    EXPECT_EQ(model.State().box->buttons, BoxButtons::OkCancel);
    EXPECT_EQ(model.State().box->text, "Line 1\nLine \"2\"");
    // Answering removes the box and returns true, while the list under it stays.
    EXPECT_TRUE(model.Take("answer 1"));
    EXPECT_FALSE(model.State().box);
    EXPECT_TRUE(model.State().list) << "a warning goes back to the list";
}

TEST(ScreenModel, WhatIsNotAScreenEventChangesNothing) {
    DisplaySetup setup;
    ScreenModel model(setup);
    // Each line fails in one way: an unterminated quote, words after the text, a list without its
    // closing bracket, a selection that is not a number, an unknown icon, a box without text,
    // progress without a number or with letters after it, an unquoted hint, or a line that is no
    // event at all.
    const char* const lines[] = {"exit 0",
                                 "text \"unterminated",
                                 "text \"a\" trailing",
                                 "list \"t\" [\"a\" selected 0",
                                 "list \"t\" [\"a\"] selected x",
                                 "box caption=\"c\" icon=big buttons=ok text=\"t\"",
                                 "box caption=\"c\" icon=error buttons=ok",
                                 "progress",
                                 "progress 1x",
                                 "hint unquoted",
                                 "somebody else's line"};
    for (const char* line : lines) EXPECT_FALSE(model.Take(line)) << line;
    EXPECT_TRUE(model.State().textLines.empty());
    EXPECT_FALSE(model.State().list);
    EXPECT_FALSE(model.State().box);
}

TEST(ScreenModel, KeyNumberAndProgressOverlapAndTheNewerIsOnTop) {
    // Whichever of the two came last is on top: first the key number, then progress 6. The
    // progress range is 50 in the installer layout, while the update tool cases expect 100.
    auto model = Fed({"progress 5", "keynumber 12"});
    EXPECT_EQ(*model.State().keyNumber, "12");
    EXPECT_TRUE(model.State().keyNumberOnTop);
    model.Take("progress 6");
    EXPECT_EQ(model.State().progress, 6);
    EXPECT_FALSE(model.State().keyNumberOnTop);
    EXPECT_EQ(model.ProgressRange(), 50);
}

TEST(ScreenModel, UpdateToolLinesAndItsBarWhileTheTransferRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> shown;  // title, line 1, line 2, line 3
        bool barShown;
    };
    const std::vector<Case> cases = {
        {"start",
         {"hint \"Z40/Z41 Update Tool 1.03\"", "hint \"Start update\""},
         {"Z40/Z41 Update Tool 1.03", "Start update", "", ""},
         false},
        {"transfer",
         {"hint \"T\"", "hint \"Start firmware update!\"", "progress 1", "progress 2"},
         {"T", "Start firmware update!", "", ""},
         true},
        {"success",
         {"hint \"T\"", "progress 40", "hint \"Firmware Update succeed!\"", "hint \"New firmware: 2.0\"",
          "hint \"Old firmware: 1.0\"", "hint \"Unplug the USB key and restart the terminal!\""},
         {"T", "New firmware: 2.0", "Old firmware: 1.0", "Unplug the USB key and restart the terminal!"},
         false},
        {"failure right after success message",
         {"hint \"T\"", "progress 40", "hint \"Failure during update!\""},
         {"T", "Failure during update!", "", ""},
         true},
    };
    for (const auto& c : cases) {
        auto model = Fed(c.lines, ScreenLayout::UpdateTool);
        const auto& lines = model.State().toolLines;
        // toolLines is copied into a vector so that it compares with the four expected strings.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.shown) << c.name;
        EXPECT_EQ(model.State().progressShown, c.barShown) << c.name;
        EXPECT_EQ(model.ProgressRange(), 100);
    }
}

TEST(ScreenModel, PowerOffDarkensTheDisplayOnce) {
    DisplaySetup setup;
    ScreenModel model(setup);
    EXPECT_TRUE(model.Take("power-off"));
    // The second power-off returns false, because the display is already dark.
    EXPECT_FALSE(model.Take("power-off"));
    EXPECT_TRUE(model.State().poweredOff);
}

}  // namespace
