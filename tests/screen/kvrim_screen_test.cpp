// kvrim-sim showing the display: pictures of a whole run, and the interactive screen driven through a
// pseudo-terminal (keys in, screen content out).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rcvupdate/rcv_fixtures.h"
#include "tests/rcvupdate/receiver_process.h"
#include "tests/screen/console_reader.h"
#include "tests/screen/picture_reader.h"

namespace {

namespace fs = std::filesystem;
using screen_test::Area;
using screen_test::ConsoleReader;
using screen_test::Picture;

// Runs the kvrim-sim binary end to end in two ways. In the first it runs with a key script and a
// screenshot directory, and the tests match the PNG pictures it writes to the transcript lines it
// prints. In the second it runs on a pseudo-terminal made by forkpty, where the tests send key
// escape sequences and read the drawn characters back through ConsoleReader. KvrimScreenTest gives
// each test a fresh temporary directory with a copy of the sample stick. KvrimConsoleTest adds a
// terminfo entry compiled with tic, so the program draws only sequences ConsoleReader follows.
// Console owns the child and the pty master.
constexpr unsigned kNavy565 = 0x08246B;
constexpr unsigned kBlack = 0x000000;
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kDesktop565 = 0x396DA5;
constexpr int kColumns = 100;
constexpr int kRows = 30;

// KVRIM_BIN_DIR and KVRIM_SOURCE_DIR are not defined in this file, so the build has to supply
// them.
const std::string kSim = std::string(KVRIM_BIN_DIR) + "/kvrim-sim";
const fs::path kSampleStick = fs::path(KVRIM_BIN_DIR) / ".." / "examples" / "stick";

struct SimRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

class KvrimScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs and tests from sharing a directory;
        // remove_all clears anything left under the same name before it is made again.
        dir_ = fs::temp_directory_path() / ("kvrim_screen_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Each test gets its own copy of the stick, because some tests empty it or add a firmware
        // file.
        fs::copy(kSampleStick, dir_ / "stick", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The paths are wrapped in single quotes because popen hands the whole command to the shell.
    std::string Common(const std::string& profile) const {
        return "--state '" + (dir_ / "terminal").string() + "' --stick '" + (dir_ / "stick").string() +
               "' --profile '" + KVRIM_SOURCE_DIR + "/examples/terminals/" + profile +
               ".ini' --time-scale 0.01 --await-timeout 6000000";
    }

    // Writes the script to keys.txt and runs the simulator on it. Standard input comes from
    // /dev/null and standard error goes to a file, so only stdout is split into lines. exitCode
    // stays -1 when popen fails or the child did not exit normally.
    SimRun Sim(const std::string& arguments, const std::string& script) {
        std::ofstream(dir_ / "keys.txt") << script;
        std::string command = "'" + kSim + "' " + arguments + " --keys '" + (dir_ / "keys.txt").string() +
                              "' </dev/null 2>'" + (dir_ / "stderr.txt").string() + "'";
        SimRun run;
        FILE* out = popen(command.c_str(), "r");
        if (!out) return run;
        std::string text;
        char buffer[4096];
        // Reads to the end of the output before pclose, which waits for the child to end.
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
        int status = pclose(out);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
        return run;
    }

    Picture Shot(int number) const {
        char name[16];
        // Pictures are numbered from 1 with four digits, so picture 7 is shots/0007.png.
        std::snprintf(name, sizeof name, "%04d.png", number);
        return Picture((dir_ / "shots" / name).string());
    }
    size_t ShotCount() const {
        size_t count = 0;
        // Only .png entries count. directory_iterator throws if no shots directory was made.
        for (const auto& entry : fs::directory_iterator(dir_ / "shots"))
            count += entry.path().extension() == ".png";
        return count;
    }

    std::string Events() const {
        // If events.log is missing the stream fails and the result is an empty string.
        std::ifstream file(dir_ / "terminal" / "events.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path dir_;
};

// Gives lines.size() when no line starts with the prefix, so callers can check with ASSERT_LT that
// it was found.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(start, 0) == 0) return i;
    return lines.size();
}

TEST_F(KvrimScreenTest, PicturesOfEveryChangeOfTheInstallersScreen) {
    SimRun run = Sim(Common("KV_RIM_3_VM") + " --screenshots '" + (dir_ / "shots").string() + "'",
                     "await list\nknob +1\nawait selected 1\nknob-press\nawait box\nknob-press\n");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_GE(run.lines.size(), 6u);
    // Every line but the last two (exit, verdict) changed the screen: one picture each, in order.
    ASSERT_EQ(run.lines.back(), "verdict: finished");
    // Because each transcript line before those two gave one picture, the line at index i is shown
    // in picture i + 1; for example a list line at index 3 is picture 4.
    ASSERT_EQ(ShotCount(), run.lines.size() - 2);
    size_t list = IndexOf(run.lines, "list ");
    size_t box = IndexOf(run.lines, "box ");
    ASSERT_LT(box, run.lines.size());
    Picture first = Shot(1);
    ASSERT_TRUE(first.Loaded());
    EXPECT_EQ(first.Width(), 800);
    EXPECT_EQ(first.Height(), 480);
    // More than 30 dark pixels in that strip means the status line's text was drawn.
    EXPECT_GT(first.Dark({4, 4, 200, 16}), 30) << "the first status line";
    // The list centred, first line selected; then the second.
    Picture listShown = Shot(static_cast<int>(list) + 1);
    // The area is 278 by 16 = 4448 pixels, and more than 2000 of them navy marks the selection bar
    // on the first line; after the knob turn that strip has none and the strip 16 pixels lower has
    // it.
    EXPECT_GT(listShown.Count({261, 171, 278, 16}, kNavy565), 2000);
    Picture moved = Shot(static_cast<int>(list) + 2);
    EXPECT_EQ(moved.Count({261, 171, 278, 16}, kNavy565), 0);
    EXPECT_GT(moved.Count({261, 187, 278, 16}, kNavy565), 2000);
    // The box's caption bar across the middle, and nothing there the picture before.
    Picture boxShown = Shot(static_cast<int>(box) + 1);
    Picture beforeBox = Shot(static_cast<int>(box));
    // All 200 pixels of that one row are navy once the box is up.
    EXPECT_EQ(boxShown.Count({300, 185, 200, 1}, kNavy565), 200);
    EXPECT_EQ(beforeBox.Count({300, 185, 200, 1}, kNavy565), 0);
    // The installer switched the terminal off: the last picture is dark.
    Picture last = Shot(static_cast<int>(ShotCount()));
    // 800 * 480 = 384000 pixels, so the whole picture must be black.
    EXPECT_EQ(last.Count({0, 0, 800, 480}, kBlack), 800 * 480);
}

TEST_F(KvrimScreenTest, PicturesOfTheUpdateProgramsWindow) {
    // No firmware file on the stick: the program gives up, shows its final hint and waits to be switched off.
    fs::remove_all(dir_ / "stick");
    fs::create_directories(dir_ / "stick");
    SimRun run =
        Sim(Common("KV_RIM_3_VM") + " --program Z41_Update_Tool.exe --max-time 30000 --screenshots '" +
                (dir_ / "shots").string() + "'",
            "await Unplug\n");
    // The program never ends by itself, so the run stops on --max-time with a timeout verdict.
    ASSERT_GE(run.lines.size(), 2u);
    ASSERT_EQ(run.lines.back(), "verdict: timeout");
    ASSERT_EQ(run.lines[run.lines.size() - 2], "power-off");
    // Every line but the verdict gave a picture, power-off included, so the hint is the picture
    // before the last.
    ASSERT_EQ(ShotCount(), run.lines.size() - 1);
    // The picture of the final hint: the black window of 600 by 300 in the middle of the blue desktop, with
    // the title, line 1 and line 3 in white and line 2 empty.
    Picture hint = Shot(static_cast<int>(ShotCount()) - 1);
    ASSERT_TRUE(hint.Loaded());
    EXPECT_EQ(hint.Width(), 800);
    EXPECT_EQ(hint.Height(), 480);
    // A 600 by 300 window in the middle of 800 by 480 spans x 100 to 700 and y 90 to 390. These
    // four points test the desktop outside it and the black just inside its corners.
    EXPECT_EQ(hint.At(50, 50), kDesktop565);
    EXPECT_EQ(hint.At(750, 430), kDesktop565);
    EXPECT_EQ(hint.At(102, 92), kBlack);
    EXPECT_EQ(hint.At(697, 387), kBlack);
    for (Area line : {Area{130, 120, 570, 38}, Area{130, 188, 570, 38}, Area{130, 309, 570, 38}})
        EXPECT_GT(hint.Count(line, kWhite), 100) << line.y;
    EXPECT_EQ(hint.Count({100, 246, 600, 60}, kWhite), 0) << "line 2";
    // The first picture shows the title alone, the last a dark display.
    EXPECT_EQ(Shot(1).Count({130, 188, 570, 38}, kWhite), 0);
    EXPECT_EQ(Shot(static_cast<int>(ShotCount())).Count({0, 0, 800, 480}, kBlack), 800 * 480);
}

TEST_F(KvrimScreenTest, PicturesOfAReceiverUpdateWithItsProgressBar) {
    fs::remove_all(dir_ / "stick");
    fs::create_directories(dir_ / "stick");
    const rcvtest::Bytes image = rcvtest::MakeFirmware("PXA1", "RK2", "0512", 3000);
    std::ofstream(dir_ / "stick" / "z41_fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    const std::string link = (dir_ / "com2").string();
    // The receiver runs on the link path, and --set serial.COM2 hands that same path to the
    // simulator, which is why this run builds its own arguments instead of using Common.
    rcvtest::ReceiverProcess receiver(link, {"--type", "RK2", "--version", "4.01"}, rcvtest::kLineTimeScale);
    ASSERT_TRUE(receiver.Ready());
    SimRun run = Sim("--state '" + (dir_ / "terminal").string() + "' --stick '" + (dir_ / "stick").string() +
                         "' --program Z41_Update_Tool.exe --set serial.COM2=" + link + " --time-scale " +
                         std::to_string(rcvtest::kLineTimeScale) +
                         " --await-timeout 1000000 --screenshots '" + (dir_ / "shots").string() + "'",
                     "await Unplug\npower-off\n");
    receiver.Stop();
    size_t firstProgress = IndexOf(run.lines, "progress ");
    size_t succeeded = IndexOf(run.lines, "hint \"Firmware Update succeed!");
    size_t hint = IndexOf(run.lines, "hint \"Unplug");
    // PrintToString puts the whole transcript in the failure message.
    ASSERT_LT(succeeded, hint) << ::testing::PrintToString(run.lines);
    ASSERT_LT(firstProgress, succeeded);
    // The bar at (125, 290), 550 by 60, of 100 steps, moves with the transfer.
    int steps = std::atoi(run.lines[succeeded - 1].substr(sizeof "progress").c_str());
    ASSERT_EQ(run.lines[succeeded - 1], "progress " + std::to_string(steps));
    ASSERT_GE(steps, 1);
    // One pixel row across the middle of the bar, one pixel in from each side, 548 pixels wide.
    // The first progress step fills 548 / 100 = 5 pixels in integer division. At the last step the
    // test allows one pixel either way; for example 40 steps gives 219.
    Area bar{126, 320, 548, 1};
    EXPECT_EQ(Shot(static_cast<int>(firstProgress) + 1).Count(bar, kNavy565), 548 / 100);
    EXPECT_NEAR(Shot(static_cast<int>(succeeded) + 1).Count(bar, kNavy565), 548 * steps / 100, 1);
    Picture end = Shot(static_cast<int>(hint) + 1);
    EXPECT_EQ(end.Count(bar, kNavy565), 0);
    EXPECT_GT(end.Count({130, 246, 570, 38}, kWhite), 100) << "line 2: the old version";
}

// kvrim-sim on a pseudo-terminal, read through the test's terminal description.
class Console {
  public:
    // The child gets a 100 by 30 window and TERM and TERMINFO set to the compiled test entry. LANG
    // C.UTF-8 lets multi-byte characters through, which ConsoleReader joins into one cell. execv
    // needs the full path in argv[0]. _exit(127) ends a child whose exec failed without running
    // the parent's destructors. Started() is false when forkpty failed.
    Console(const fs::path& terminfo, const std::vector<std::string>& arguments) : reader_(kColumns, kRows) {
        winsize size{};
        size.ws_col = kColumns;
        size.ws_row = kRows;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", screen_test::kTestTerminalName, 1);
            setenv("TERMINFO", terminfo.c_str(), 1);
            setenv("LANG", "C.UTF-8", 1);
            std::vector<char*> argv;
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Kills the child only when Finish has not already reaped it, then waits so that no zombie is
    // left behind.
    ~Console() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0; }
    // A fatal assertion here leaves only Send; the test goes on after the failure is recorded.
    void Send(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads the screen until it shows the text (or the time is up).
    bool Await(const std::string& text) {
        return Until([&] { return reader_.Shows(text); });
    }
    // The rest of a screen update comes right after its first part: read on until the output pauses.
    bool Until(const std::function<bool()>& shown) {
        // Each read waits up to kWaitMs, and a wait with no data still counts as going on, so only
        // the 60-second deadline or the end of the output stops the first loop. The second loop
        // keeps reading while bytes keep coming within kPauseMs, and stops at the first quiet 50
        // ms.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shown()) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(kWaitMs)) return false;
        }
        while (ReadSome(kPauseMs) && lastReadGot_) {
        }
        return true;
    }
    // Reads to the end of the output; the exit code.
    int Finish() {
        // Loops until a read gives no more bytes, since a quiet wait returns true; then it reaps
        // the child so the destructor does not kill it.
        while (ReadSome()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const ConsoleReader& Screen() const { return reader_; }
    const std::string& Output() const { return output_; }

  private:
    static constexpr int kWaitMs = 1000;
    static constexpr int kPauseMs = 50;

    // False at the end of the output.
    bool ReadSome(int waitMs = kWaitMs) {
        lastReadGot_ = false;
        pollfd ready{master_, POLLIN, 0};
        // Without data or a hang-up it returns true with lastReadGot_ false: nothing yet, but not
        // the end. POLLHUP is included so that read can report the end.
        if (poll(&ready, 1, waitMs) < 0) return false;
        if (!(ready.revents & (POLLIN | POLLHUP))) return true;
        char buffer[4096];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;
        std::string bytes(buffer, static_cast<size_t>(got));
        output_ += bytes;
        reader_.Feed(bytes);
        lastReadGot_ = true;
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    bool lastReadGot_ = false;
    ConsoleReader reader_;
    std::string output_;
};

class KvrimConsoleTest : public KvrimScreenTest {
  protected:
    // tic compiles kTestTerminfo into dir_/terminfo, the directory Console passes to the child as
    // TERMINFO; the assertion stops a test whose entry did not compile.
    void SetUp() override {
        KvrimScreenTest::SetUp();
        std::ofstream(dir_ / "kvrimtest.ti") << screen_test::kTestTerminfo;
        std::string tic =
            "tic -o '" + (dir_ / "terminfo").string() + "' '" + (dir_ / "kvrimtest.ti").string() + "'";
        ASSERT_EQ(std::system(tic.c_str()), 0);
    }
    // No quoting here, because execv passes each string to the program as it is.
    std::vector<std::string> Arguments(const std::string& profile) const {
        return {kSim,
                "--state",
                (dir_ / "terminal").string(),
                "--stick",
                (dir_ / "stick").string(),
                "--profile",
                std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + profile + ".ini",
                "--time-scale",
                "0.01",
                "--await-timeout",
                "6000000"};
    }
};

TEST_F(KvrimConsoleTest, KnobAndButtonThroughTheKeyboard) {
    Console console(dir_ / "terminfo", Arguments("KV_RIM_3_VM"));
    ASSERT_TRUE(console.Started());
    const ConsoleReader& screen = console.Screen();
    ASSERT_TRUE(console.Await("> Windows CE image")) << screen.Text();
    // The status line names the model and the keys; the list sits in the middle, below the first status line.
    EXPECT_EQ(screen.RowOf("KV_RIM_3 VM 800x480"), kRows - 1);
    EXPECT_NE(screen.Row(kRows - 1).find("F10:switch-off"), std::string::npos);
    int listRow = screen.RowOf("Terminal-Installer ");
    EXPECT_GT(listRow, screen.RowOf("Terminal-InstallerV2.15"));
    // A list starting beyond column 20 of 100 has been moved toward the middle rather than drawn
    // at the left.
    EXPECT_GT(screen.Row(listRow).find("Terminal-Installer"), 20u) << "centred";

    // ESC [ B is kcud1 in the test terminfo, so the program reads it as the Down arrow.
    console.Send("\x1b[B");  // Down: the knob turned one step
    ASSERT_TRUE(console.Await("> Switch the terminal off")) << screen.Text();
    EXPECT_TRUE(screen.Shows("  Windows CE image"));
    console.Send("\r");  // the knob's button
    ASSERT_TRUE(console.Await("Installation finished.")) << screen.Text();
    EXPECT_FALSE(screen.Shows("> Switch the terminal off")) << "the list has closed";
    int boxRow = screen.RowOf("Hinweis");
    EXPECT_GT(boxRow, 0);
    // The OK button is drawn three rows below the box's caption.
    EXPECT_EQ(screen.RowOf("< OK >"), boxRow + 3);
    console.Send("\r");
    ASSERT_TRUE(console.Await("the program ended")) << screen.Text();
    EXPECT_TRUE(screen.Shows("switched off"));
    // "q" is sent only once the screen reports the end, and Finish then expects exit code 0.
    console.Send("q");
    EXPECT_EQ(console.Finish(), 0);
    EXPECT_NE(console.Output().find("exit 0"), std::string::npos)
        << "the end, after the console is given back";
}

TEST_F(KvrimConsoleTest, TerminalKeysFromTheKeyLayoutAndTheSwitchOffKey) {
    Console console(dir_ / "terminfo", Arguments("KV_RIM_3_QX"));
    ASSERT_TRUE(console.Started());
    const ConsoleReader& screen = console.Screen();
    ASSERT_TRUE(console.Await("Please press three keys")) << screen.Text();
    EXPECT_TRUE(screen.Shows("Esc:key 21")) << "the identification file's Escape key";
    EXPECT_TRUE(screen.Shows("Return=k")) << "key 20";
    // The three keys that identify this terminal: 14, 12 and 11.
    for (const char* key : {"e", "c", "b"}) console.Send(key);
    ASSERT_TRUE(console.Await("> Windows CE image")) << screen.Text();
    // Row 1 directly below the top row, instead of the middle as on the VM model.
    EXPECT_EQ(screen.RowOf("Korvane-Installer"), 1) << "the large display's list fills the screen";
    console.Send("n");  // key 23, the terminal's Down
    ASSERT_TRUE(console.Await("> Switch the terminal off")) << screen.Text();
    // ESC [ 21 ~ is kf10 in the test terminfo.
    console.Send("\x1b[21~");  // F10: the switch-off request
    ASSERT_TRUE(console.Await("the program ended")) << screen.Text() << Events();
    EXPECT_TRUE(screen.Shows("switched off"));
    console.Send("q");
    EXPECT_EQ(console.Finish(), 0);
}

TEST_F(KvrimConsoleTest, PowerKeyEndsAtOnce) {
    Console console(dir_ / "terminfo", Arguments("KV_RIM_3_VM"));
    ASSERT_TRUE(console.Await("> Windows CE image")) << console.Screen().Text();
    // ESC [ 24 ~ is kf12; nothing else is sent, and the program ends with code 0 and prints
    // power-off.
    console.Send("\x1b[24~");  // F12
    EXPECT_EQ(console.Finish(), 0);
    EXPECT_NE(console.Output().find("power-off"), std::string::npos);
}

TEST_F(KvrimConsoleTest, UpdateProgramsWindowWithItsLines) {
    fs::remove_all(dir_ / "stick");
    fs::create_directories(dir_ / "stick");
    auto arguments = Arguments("KV_RIM_3_VM");
    arguments.insert(arguments.end(), {"--program", "Z41_Update_Tool.exe"});
    Console console(dir_ / "terminfo", arguments);
    const ConsoleReader& screen = console.Screen();
    ASSERT_TRUE(console.Await("Unplug the USB key and restart the terminal!")) << screen.Text();
    int title = screen.RowOf("Z40/Z41 Update Tool 1.03");
    int line1 = screen.RowOf("Firmware Update aborted!");
    int line3 = screen.RowOf("Unplug the USB key");
    EXPECT_GT(title, 2);
    EXPECT_GT(line1, title + 1);
    EXPECT_GT(line3, line1 + 2) << "line 2 between them is empty";
    // The window's left edge (at 100 of 800 pixels) and its text (at 130) in proportion.
    EXPECT_EQ(screen.ColumnOf(line1, "Firmware"), 16);
    EXPECT_NEAR(screen.ColumnOf(title, "Z40/Z41"), 40, 2) << "centred between 16 and the right edge, 87";
    console.Send("\x1b[24~");  // F12
    EXPECT_EQ(console.Finish(), 0);
}

}  // namespace
