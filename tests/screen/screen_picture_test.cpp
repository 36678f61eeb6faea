// Pictures of the display, looked at by what they show: sizes, colours, regions and what lies above what.
#include "sim/screen/screen_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/screen/picture_reader.h"

namespace {

namespace fs = std::filesystem;
using kvsim::DisplaySetup;
using kvsim::ScreenLayout;
using kvsim::ScreenModel;
using screen_test::Area;
using screen_test::Picture;

constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kBlack = 0x000000;
constexpr unsigned kNavy = 0x0A246A;  // selection, progress, caption
constexpr unsigned kNavy565 = 0x08246B;
constexpr unsigned kFace = 0xD6D3CE;

constexpr unsigned kDesktop565 = 0x396DA5;

const std::string kList =
    "list \"Terminal-Installer\" [\"Windows CE image for the KV_RIM_3 VM\", \"Switch the terminal off\", "
    "\"Info\"] selected 1";
const std::string kBox = "box caption=\"Hinweis\" icon=question buttons=ok text=\"Installation finished.\"";

class ScreenPictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("screen_picture_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Picture Draw(const DisplaySetup& setup, const std::vector<std::string>& lines) {
        ScreenModel model(setup);
        for (const auto& line : lines) model.Take(line);
        std::string path = (dir_ / ("shot" + std::to_string(++count_) + ".png")).string();
        std::string error;
        EXPECT_TRUE(kvsim::WriteScreenPicture(model, path, &error)) << error;
        return Picture(path);
    }

    fs::path dir_;
    int count_ = 0;
};

DisplaySetup Display(int width, int height, int bpp, bool large = false) {
    DisplaySetup setup;
    setup.width = width;
    setup.height = height;
    setup.bitsPerPixel = bpp;
    setup.largeFonts = large;
    setup.largeList = large && width > 600;
    return setup;
}

TEST_F(ScreenPictureTest, DisplaySizeAndColourDepth) {
    struct Case {
        int width, height, bpp;
        unsigned navy;
    };
    for (const auto& c :
         std::vector<Case>{{800, 480, 16, kNavy565}, {320, 240, 16, kNavy565}, {480, 272, 32, kNavy}}) {
        Picture picture = Draw(Display(c.width, c.height, c.bpp), {"progress 50"});
        ASSERT_TRUE(picture.Loaded());
        EXPECT_EQ(picture.Width(), c.width);
        EXPECT_EQ(picture.Height(), c.height);
        // A full bar: its inside is all selection colour, as the display's depth can show it.
        EXPECT_EQ(picture.At(c.width / 2, c.height - 10), c.navy)
            << c.width << "x" << c.height << "@" << c.bpp;
    }
}

TEST_F(ScreenPictureTest, MainWindowTextAreaAndProgressBar) {
    Picture picture = Draw(Display(800, 480, 32), {"text \"Installation started.\"", "progress 25"});
    // Text area at (1, 1), 798 by 460: white with the text in its first line, nothing further down.
    EXPECT_GT(picture.Dark({4, 4, 300, 16}), 50);
    EXPECT_EQ(picture.Dark({4, 40, 700, 400}), 0);
    EXPECT_EQ(picture.At(400, 200), kWhite);
    // Progress bar at (2, 463), 796 by 15: half of 50 filled from the left.
    int filled = picture.Count({3, 470, 794, 1}, kNavy);
    EXPECT_NEAR(filled, 794 / 2, 2);
    EXPECT_EQ(picture.At(10, 470), kNavy);
    EXPECT_EQ(picture.At(790, 470), kWhite);
}

TEST_F(ScreenPictureTest, TextAreaShowsItsNewestLines) {
    std::vector<std::string> lines = {"text \"line 0\""};
    for (int i = 1; i < 40; ++i) lines.push_back("append \"line " + std::to_string(i) + "\"");
    lines.push_back("append \"newest\"");
    Picture picture = Draw(Display(320, 240, 16), lines);
    // 220 pixels of text area hold 13 lines of 16 pixels: the newest is the last of them, and below it the
    // area is empty.
    int lastRow = 4 + 12 * 16;
    EXPECT_GT(picture.Dark({4, lastRow, 100, 16}), 20);
    EXPECT_EQ(picture.Dark({4, lastRow + 16, 280, 220 - lastRow - 16}), 0);
}

TEST_F(ScreenPictureTest, LongLinesWrapInWholeCharacters) {
    std::string umlauts;
    for (int i = 0; i < 120; ++i) umlauts += "\xC3\xA4";  // one word of 120 a-umlauts
    Picture picture = Draw(Display(320, 240, 16), {"text \"" + umlauts + "\"", "append \"end\""});
    ASSERT_TRUE(picture.Loaded());
    // Three or more lines of umlauts, then "end"; nothing below it.
    for (int line = 0; line < 3; ++line) EXPECT_GT(picture.Dark({4, 4 + 16 * line, 280, 16}), 50) << line;
    int rows = 0;
    while (rows < 12 && picture.Dark({4, 4 + 16 * rows, 280, 16}) > 0) ++rows;
    EXPECT_GE(rows, 4);
    EXPECT_LT(picture.Dark({4, 4 + 16 * (rows - 1), 280, 16}), 200) << "the short last line";
}

TEST_F(ScreenPictureTest, LargeDisplayUsesFontsOfHeight24) {
    const std::string text = "text \"Hg\"";
    Picture normal = Draw(Display(800, 480, 32), {text});
    Picture large = Draw(Display(800, 480, 32, true), {text});
    int normalInk = normal.InkRows({4, 2, 100, 40}, kWhite);
    int largeInk = large.InkRows({4, 2, 100, 40}, kWhite);
    EXPECT_LE(normalInk, 16);
    EXPECT_GT(largeInk, normalInk + 4);
    EXPECT_LE(largeInk, 24);
}

TEST_F(ScreenPictureTest, ListDialogWithItsSelection) {
    // 300 by 220 centred: (250, 130); list box at (260, 170), 280 by 170, lines of 16 pixels.
    Picture small = Draw(Display(800, 480, 32), {"text \"x\"", kList});
    EXPECT_EQ(small.At(255, 300), kFace);
    EXPECT_EQ(small.Count({261, 171, 278, 16}, kNavy), 0) << "line 0 is not selected";
    EXPECT_GT(small.Count({261, 187, 278, 16}, kNavy), 278 * 16 / 2) << "line 1 is";
    EXPECT_GT(small.Dark({260, 135, 200, 16}), 30) << "the title";
    // The large display: the dialog fills the screen, the list box is 600 by 360 with lines of 24 pixels.
    Picture large = Draw(Display(800, 480, 32, true), {"text \"x\"", kList});
    EXPECT_EQ(large.At(5, 470), kFace);
    EXPECT_EQ(large.At(700, 100), kFace);
    EXPECT_GT(large.Count({11, 65, 598, 24}, kNavy), 598 * 24 / 2);
    EXPECT_EQ(large.At(600, 395), kWhite);
}

TEST_F(ScreenPictureTest, MessageBoxIsDrawnAboveTheList) {
    Picture list = Draw(Display(800, 480, 32), {kList});
    Picture both = Draw(Display(800, 480, 32), {kList, kBox});
    Picture answered = Draw(Display(800, 480, 32), {kList, kBox, "answer 1"});
    // The box (its caption bar over the list's selected line) covers the middle of the list box with its
    // face and its text.
    EXPECT_EQ(list.At(400, 250), kWhite);
    EXPECT_EQ(both.At(400, 250), kFace);
    EXPECT_EQ(list.Dark({330, 215, 150, 30}), 0);
    EXPECT_GT(both.Dark({330, 215, 150, 30}), 30) << "the box's text";
    EXPECT_EQ(both.Count({300, 185, 200, 1}, kNavy), 200) << "the caption bar";
    // Around the box, the list is still there.
    EXPECT_EQ(both.At(400, 335), kWhite);
    EXPECT_EQ(both.At(255, 340), kFace);
    EXPECT_EQ(both.Count({261, 187, 20, 1}, kNavy), 20) << "the selection left of the box";
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 800; x += 7) ASSERT_EQ(answered.At(x, y), list.At(x, y)) << x << "," << y;
}

TEST_F(ScreenPictureTest, KeyNumberDisplayOverThePreviousProgress) {
    Picture number = Draw(Display(320, 240, 32), {"progress 50", "keynumber 17"});
    Picture bar = Draw(Display(320, 240, 32), {"keynumber 17", "progress 50"});
    // The display at (1, 221) reaching the bottom: white with the number in its middle.
    EXPECT_GT(number.Dark({140, 222, 40, 17}), 10);
    EXPECT_EQ(number.At(20, 230), kWhite);
    EXPECT_EQ(bar.At(20, 230), kNavy);
}

TEST_F(ScreenPictureTest, UpdateToolWindow) {
    DisplaySetup setup = Display(800, 480, 16);
    setup.layout = ScreenLayout::UpdateTool;
    Picture start = Draw(setup, {"hint \"Z40/Z41 Update Tool 1.03\"", "hint \"Start update\""});
    Picture running =
        Draw(setup, {"hint \"Z40/Z41 Update Tool 1.03\"", "hint \"Start firmware update!\"", "progress 30"});
    // 600 by 300 in the middle: (100, 90); the desktop around it.
    EXPECT_EQ(start.At(50, 50), kDesktop565);
    EXPECT_EQ(start.At(105, 95), kBlack);
    EXPECT_EQ(start.At(695, 385), kBlack);
    auto whiteIn = [](const Picture& p, Area a) { return p.Count(a, kWhite); };
    EXPECT_GT(whiteIn(start, {130, 120, 540, 38}), 100) << "the title";
    // Centred between the left edge 30 and the window's right edge.
    int left = 130, right = 699;
    while (left < right && whiteIn(start, {left, 120, 1, 38}) == 0) ++left;
    while (right > left && whiteIn(start, {right, 120, 1, 38}) == 0) --right;
    EXPECT_NEAR((left + right) / 2, 415, 3) << "the title, centred";
    EXPECT_GT(whiteIn(start, {130, 188, 300, 38}), 50) << "line 1";
    EXPECT_EQ(whiteIn(start, {100, 246, 600, 100}), 0) << "lines 2 and 3 are empty";
    // The bar at (125, 290), 550 by 60: 30 of 100 filled.
    EXPECT_NEAR(running.Count({126, 320, 548, 1}, kNavy565), 548 * 30 / 100, 2);
    EXPECT_EQ(start.Count({126, 320, 548, 1}, kNavy565), 0);
}

TEST_F(ScreenPictureTest, SwitchedOffDisplayIsDark) {
    Picture off = Draw(Display(480, 272, 16), {kList, kBox, "power-off"});
    EXPECT_EQ(off.Count({0, 0, 480, 272}, kBlack), 480 * 272);
}

TEST_F(ScreenPictureTest, SeriesNumbersPicturesAndRefusesAnUnusableFolder) {
    kvsim::ScreenPictureSeries series((dir_ / "series").string());
    std::string error;
    ASSERT_TRUE(series.Open(&error)) << error;
    ScreenModel model(Display(320, 240, 16));
    for (const char* line : {"text \"a\"", "progress 1"}) {
        model.Take(line);
        ASSERT_TRUE(series.Write(model, &error)) << error;
    }
    EXPECT_TRUE(fs::exists(dir_ / "series" / "0001.png"));
    EXPECT_TRUE(fs::exists(dir_ / "series" / "0002.png"));
    EXPECT_EQ(series.Count(), 2);
    std::ofstream(dir_ / "file") << "x";
    kvsim::ScreenPictureSeries blocked((dir_ / "file" / "pictures").string());
    EXPECT_FALSE(blocked.Open(&error));
    EXPECT_NE(error.find("pictures"), std::string::npos);
}

}  // namespace
