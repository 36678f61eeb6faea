// The logo commands on a simulated terminal: each test writes a package with logo bitmaps or archives onto
// the stick, runs one [command] line on an executor thread of its own while the test's thread plays the main
// window (it takes the status lines and answers the questions), and looks at what reached the worker library
// and the terminal's files.
#include "installer/commands_logo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "installer/installer_state.h"
#include "installer/language_text.h"
#include "installer/user_messages.h"
#include "logo_files.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/window.h"

namespace {

namespace fs = std::filesystem;
using logo_test::Expected565;
using logo_test::OtherBitmap;
using logo_test::OtherColour;
using logo_test::Rgb;

// Private message id that the executor thread posts once its handler has returned; the test
// thread's message loop in Run stops on it instead of dispatching it.
constexpr uint32_t kExecutorDone = ce::kWmUser + 100;
// The too-high refusal is expected word for word, not as a key from kLanguage, so the handler does
// not take this text from the language file.
constexpr char kTooHigh[] = "Die Auflösung ist zu hoch!\r\nThe resolution is too high!";
constexpr char kNoValidLogo[] =
    "Es konnte kein gültiges Logo gefunden werden!\r\nCouldn't find a valid logo!";

// Texts that show their arguments, so the tests see what was put in.
constexpr char kLanguage[] =
    "[language]\r\n"
    "text_logo=text_logo %s|%s|%s\r\n"
    "text_logo_2=text_logo_2\r\n"
    "text_logo_3=text_logo_3\r\n"
    "text_logo_error=text_logo_error\r\n"
    "text_logo_error_2=text_logo_error_2 %s|%s|%s\r\n"
    "text_logo_not_opened=text_logo_not_opened %s|%s|%s\r\n"
    "text_logo_not_valid=text_logo_not_valid\r\n"
    "text_error_dll=text_error_dll %s|%s|%s\r\n"
    "text_error_dll_2=text_error_dll_2 %s|%s|%s\r\n"
    "text_winlogo=text_winlogo %s|%s|%s\r\n"
    "text_winlogo_2=text_winlogo_2 %s|%s|%s\r\n"
    "text_winlogo_3=text_winlogo_3 %s|%d|%s|%d|%s|%d\r\n";

struct WorkerCall {
    std::string commandLine;
    std::string pixels;  // the bytes that the worker reads for this command line
};

// One message that the handler sent to the main window, with the text it carried in lParam, in the
// order the window procedure received them.
struct Shown {
    uint32_t message;
    std::string text;
};

// What the worker library was given; the test's stand-in answers with `workerError` (null: success).
std::vector<WorkerCall> workerCalls;
// Reset to null by every Start, so a test that sets an error text affects only its own run.
const char16_t* workerError = nullptr;

const char16_t* RecordingWorker(const uint8_t* pixels, const char16_t* commandLine, int32_t, const char16_t*,
                                int32_t*) {
    std::string line = ce::ToUtf8(commandLine);
    // "-l" alone writes a picture of the display; "-l H W D" one of H x W; both 2 bytes per pixel.
    int height = ce::ScreenHeight();
    int width = ce::ScreenWidth();
    int depth = 0;
    // sscanf stops at the first field it cannot read and leaves the rest untouched, so a bare "-l"
    // keeps the display defaults set just above.
    std::sscanf(line.c_str(), "-l %d %d %d", &height, &width, &depth);
    workerCalls.push_back(
        {line, std::string(reinterpret_cast<const char*>(pixels), size_t(height * width * 2))});
    return workerError;
}

// Fixture that plays the installer's main window on the test thread while a handler runs on a
// separate thread. Start must come first in every test and in every table row, because it resets
// the global installer state and the recorded worker calls.
class LogoCommandTest : public logo_test::LogoTerminal {
  protected:
    void Start(int width, int height, int bitsPerPixel) {
        StartTerminal(width, height, bitsPerPixel);
        // MainWindowProc is static and gets no fixture pointer from the window, so it reaches the
        // running fixture through this pointer.
        current = this;
        workerCalls.clear();
        workerError = nullptr;
        // The language file is rewritten for every Start, so each run reads the echoing texts that
        // let tests see the arguments the handler filled in.
        logo_test::WriteHostFile(Stick() / "Terminal" / "language.ini", kLanguage);
        installer::SetLanguageFile(u"\\Harddisk\\Terminal\\language.ini");
        installer::InstallerState& state = installer::State();
        state.stickRoot = u"Harddisk";
        state.stickRoot8 = "Harddisk";
        state.variant = 1;
        // Cleared so that no logo code applies unless StartWithLogoCode sets one; the archive
        // tests depend on this.
        state.hardware.info48 = std::nullopt;
        state.worker = RecordingWorker;
        // A function-local static registers the window class once per process, even though Start
        // runs once per table row.
        static const bool registered = ce::RegisterClass({u"LogoTestMain", MainWindowProc});
        ASSERT_TRUE(registered);
        window_ =
            ce::CreateWindow(u"LogoTestMain", u"", ce::kWsPopup, 0, 0, width, height, nullptr, 0, nullptr);
        ASSERT_NE(window_, nullptr);
        // The handler sends its questions and status lines to this window, and the thread id marks
        // this thread as the main thread; both have to point at the test thread that pumps
        // messages in Run.
        state.mainWindow = window_;
        state.mainThread = std::this_thread::get_id();
    }

    // The table tests call this after every row and gtest calls it again at the end. Nulling
    // window_ keeps the second call from destroying the same window twice.
    void TearDown() override {
        installer::State().mainWindow = nullptr;
        if (window_) ce::DestroyWindow(window_);
        window_ = nullptr;
        LogoTerminal::TearDown();
    }

    // Runs `line` with the handler of its command word; returns the handler's result.
    int32_t Run(const std::string& line) {
        // A line that fails to split still goes on to the handler lookup, so the failure shows up
        // together with whatever the handler then does.
        installer::CommandTokens tokens;
        EXPECT_TRUE(tokens.Split(line));
        installer::CommandHandler handler = nullptr;
        // The command word is matched against the shown table; if a word appeared twice, the later
        // entry would win.
        for (size_t i = 0; i < installer::kLogoCommands.count; ++i)
            if (tokens[0] == installer::kLogoCommands.commands[i].word)
                handler = installer::kLogoCommands.commands[i].handler;
        EXPECT_NE(handler, nullptr) << line;
        // 99 is a value no handler in these tests returns, so a missing command word cannot pass
        // for 0 or -1.
        if (!handler) return 99;
        // logoFiles and package live on Run's stack and the context refers to them; they outlast
        // the handler because the executor is joined before Run returns.
        std::vector<std::string> logoFiles;
        installer::Selection package;
        package.folderName = u"Install_Logo";
        int32_t result = 99;
        // The handler runs on its own thread while this thread dispatches messages, so the boxes
        // it raises reach MainWindowProc, which records them and sets the answer.
        std::thread executor([&] {
            installer::CommandContext context{tokens, line, ce::Rect{}, logoFiles, package};
            result = handler(context);
            // Posted only after result is set; the join below makes that write visible to this
            // thread before result is read.
            ce::PostMessage(window_, kExecutorDone, 0, 0);
        });
        ce::Msg msg;
        // GetMessage returns 0 on a quit message, so the loop also ends if one arrives before the
        // executor's done message.
        while (ce::GetMessage(&msg, nullptr, 0, 0)) {
            if (msg.message == kExecutorDone) break;
            ce::DispatchMessage(&msg);
        }
        executor.join();
        // A status line set just before the handler returned may not have caused a paint yet;
        // taking it here keeps it from being lost.
        TakeStatus();
        return result;
    }

    // Paint messages hand over the pending status line. Messages in the installer's range from
    // kShowList to kError are recorded as Shown, and every one except kWarning gets an answer in
    // boxResult.
    static ce::LResult MainWindowProc(ce::Hwnd window, uint32_t message, ce::WParam wParam,
                                      ce::LParam lParam) {
        if (message == ce::kWmPaint) {
            ce::PaintStruct paint;
            ce::BeginPaint(window, &paint);
            current->TakeStatus();
            ce::EndPaint(window, &paint);
            return 0;
        }
        if (message >= installer::kShowList && message <= installer::kError) {
            current->shown_.push_back({message, ce::ToUtf8(installer::MessageTextOf(lParam))});
            if (message != installer::kWarning) {
                // With no queued answer the reply is 1. The tables show that 1 lets a small final
                // logo be written and lets the run go on past an unreadable candidate, while 2
                // refuses.
                int answer = 1;
                if (!current->answers_.empty()) {
                    answer = current->answers_.front();
                    current->answers_.pop_front();
                }
                installer::State().boxResult = answer;
            }
            return 0;
        }
        return ce::DefWindowProc(window, message, wParam, lParam);
    }

    // Records the pending status text if there is one and then marks it as shown, so the same line
    // is not taken again at the next paint.
    void TakeStatus() {
        ce::WString line = installer::PendingStatusText();
        if (!line.empty()) status_.push_back(ce::ToUtf8(line));
        installer::StatusLineShown();
    }

    // Package files.
    void PutPackageFile(const std::string& name, const std::string& bytes) {
        logo_test::WriteHostFile(Stick() / "Install_Logo" / name, bytes);
    }
    // An archive in the package holding the named bitmaps, encrypted with the logo archive's password.
    void PutArchive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& items,
                    const std::string& password = logo_test::kArchivePassword) {
        // Each archive gets its own source folder, named after it, so two archives in one test do
        // not pick up each other's bitmaps.
        fs::path source = root_ / ("source_" + name);
        std::vector<std::string> names;
        for (const auto& [item, bytes] : items) {
            logo_test::WriteHostFile(source / item, bytes);
            names.push_back(item);
        }
        // Only the items listed for this archive are packed, encrypted with the given password;
        // WrongPasswordExtractsNothing passes a different one.
        logo_test::MakeZip(Stick() / "Install_Logo" / name, source, names, password);
    }

    // Only the message ids, in the order received, for tests that check the order of boxes but not
    // all the texts.
    std::vector<uint32_t> Messages() const {
        std::vector<uint32_t> messages;
        for (const Shown& shown : shown_) messages.push_back(shown.message);
        return messages;
    }

    // The end messages and their texts of one run match `expected`; the record is cleared for the next run.
    void ExpectShownAndClear(const std::vector<Shown>& expected) {
        ASSERT_EQ(shown_.size(), expected.size());
        for (size_t i = 0; i < shown_.size(); ++i) {
            EXPECT_EQ(shown_[i].message, expected[i].message) << i;
            EXPECT_EQ(shown_[i].text, expected[i].text) << i;
        }
        shown_.clear();
    }

    // Set by Start and read by the static window procedure.
    static LogoCommandTest* current;
    ce::Hwnd window_ = nullptr;
    std::vector<std::string> status_;
    // Appended from the test thread inside MainWindowProc and read after Run, so it needs no
    // locking.
    std::vector<Shown> shown_;
    // Consumed from the front, one answer per question or warning-question.
    std::deque<int> answers_;
};

LogoCommandTest* LogoCommandTest::current = nullptr;

// Candidates are tried from the last named. tall.bmp (8 x 8) is taller and wide.bmp (12 x 4) is
// wider than the 8 x 4 display, so both are passed over and exact.bmp is written as 8 * 4 * 2 = 64
// bytes with a bare "-l".
TEST_F(LogoCommandTest, CopyLogoTriesCandidatesFromTheLastAndWritesTheFirstThatFits) {
    Start(8, 4, 16);
    PutPackageFile("exact.bmp", logo_test::TrueColourBitmap(8, 4));
    PutPackageFile("wide.bmp", OtherBitmap(12, 4));
    PutPackageFile("tall.bmp", OtherBitmap(8, 8));
    EXPECT_EQ(Run("copy_logo exact.bmp wide.bmp tall.bmp"), 0);
    ASSERT_EQ(workerCalls.size(), 1u);
    EXPECT_EQ(workerCalls[0].commandLine, "-l");
    EXPECT_EQ(workerCalls[0].pixels, Expected565(8, 4, logo_test::PictureColour, 64));
    const std::string path = "\\Harddisk\\Install_Logo\\exact.bmp";
    // text_logo gets the file's path twice and then its bare name; the two texts that follow take
    // no arguments.
    EXPECT_EQ(status_, (std::vector<std::string>{"text_logo " + path + "|" + path + "|exact.bmp",
                                                 "text_logo_2", "text_logo_3"}));
    EXPECT_TRUE(shown_.empty());
}

// Only one worker call is expected, so the first named file, which does not exist, is never
// reached once the last one fits.
TEST_F(LogoCommandTest, CopyLogoTakesTheLastCandidateWhenItFits) {
    Start(8, 4, 16);
    PutPackageFile("second.bmp", OtherBitmap(8, 4));
    EXPECT_EQ(Run("copy_logo missing_first.bmp second.bmp"), 0);
    ASSERT_EQ(workerCalls.size(), 1u);
    EXPECT_EQ(workerCalls[0].pixels, Expected565(8, 4, OtherColour, 64));
    EXPECT_TRUE(shown_.empty());
}

// The final candidate smaller than the display is written only when the user agrees; smaller candidates
// before it are passed over without a question.
TEST_F(LogoCommandTest, SmallLogoIsWrittenOnlyWhenTheUserAgrees) {
    // Each row gives the answer to the question about the small logo, the handler's result, the
    // number of worker calls and the messages the window receives.
    const struct {
        int answer;
        int32_t result;
        size_t workerCalls;
        std::vector<uint32_t> messages;
    } rows[] = {
        {1, 0, 1, {installer::kWarningQuestion}},
        {2, -1, 0, {installer::kWarningQuestion, installer::kWarning}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        Start(8, 4, 16);
        PutPackageFile("small.bmp", logo_test::TrueColourBitmap(4, 4));
        PutPackageFile("smaller.bmp", logo_test::TrueColourBitmap(4, 2));
        answers_ = {row.answer};
        // smaller.bmp is named last, so it is tried first and passed over without a question;
        // small.bmp is the final candidate, so the question is about it.
        EXPECT_EQ(Run("copy_logo small.bmp smaller.bmp"), row.result);
        EXPECT_EQ(workerCalls.size(), row.workerCalls);
        EXPECT_EQ(Messages(), row.messages);
        EXPECT_EQ(shown_[0].text, "text_logo_error");
        if (row.workerCalls) {
            // Rows of the picture, then the display's remaining rows empty.
            EXPECT_EQ(workerCalls[0].pixels.substr(0, 32), Expected565(4, 4, logo_test::PictureColour, 32));
            EXPECT_EQ(workerCalls[0].pixels.substr(32), std::string(32, '\0'));
        } else {
            // A refusal ends with a kWarning whose text is empty.
            EXPECT_EQ(shown_[1].text, "");
        }
        shown_.clear();
        // Each row needs a fresh window and fresh state from the next Start.
        TearDown();
    }
}

// Every row is the only candidate and is refused, so the result is -1 and the worker is never
// called. Unreadable files get a not_opened question followed by not_valid; a readable bitmap that
// cannot be used gets text_logo_error_2 alone.
TEST_F(LogoCommandTest, RefusalsEndTheRunWithTheirTexts) {
    const std::string path = "\\Harddisk\\Install_Logo\\logo.bmp";
    const struct {
        const char* name;
        std::string bitmap;  // empty: no file
        std::vector<Shown> shown;
    } rows[] = {
        {"larger than the display", logo_test::TrueColourBitmap(8, 5), {{installer::kWarning, kTooHigh}}},
        {"missing",
         "",
         {{installer::kQuestion, "text_logo_not_opened " + path + "|" + path + "|logo.bmp"},
          {installer::kWarning, "text_logo_not_valid"}}},
        {"shorter than its header",
         logo_test::TrueColourBitmap(8, 4).substr(0, 40),
         {{installer::kQuestion, "text_logo_not_opened " + path + "|" + path + "|logo.bmp"},
          {installer::kWarning, "text_logo_not_valid"}}},
        {"16 bits per pixel",
         logo_test::BitmapHeader(8, 4, 16, 54, 64, 0, 118) + std::string(64, '\x11'),
         {{installer::kWarning, "text_logo_error_2 " + path + "|" + path + "|logo.bmp"}}},
        {"32 bits per pixel",
         logo_test::BitmapHeader(8, 4, 32, 54, 128, 0, 182) + std::string(128, '\x11'),
         {{installer::kWarning, "text_logo_error_2 " + path + "|" + path + "|logo.bmp"}}},
        {"zero width",
         logo_test::BitmapHeader(0, 4, 24, 54, 0, 0, 150) + std::string(96, '\x11'),
         {{installer::kWarning, "text_logo_error_2 " + path + "|" + path + "|logo.bmp"}}},
        {"height beyond the file",
         logo_test::BitmapHeader(8, 4, 24, 54, 0, 0, 150) + std::string(95, '\x11'),
         {{installer::kWarning, "text_logo_error_2 " + path + "|" + path + "|logo.bmp"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Start(8, 4, 16);
        if (!row.bitmap.empty()) PutPackageFile("logo.bmp", row.bitmap);
        // The handler's value for a refusal is -1, whatever the refusal's kind.
        EXPECT_EQ(Run("copy_logo logo.bmp"), -1);
        EXPECT_TRUE(workerCalls.empty());
        ExpectShownAndClear(row.shown);
        TearDown();
    }
}

// copy_logo_all writes every candidate from the last to the first, each with "-l height width
// depth". The 12 x 8 bitmap is written even though it is larger than the 8 x 4 display, and
// not_overwrite is not taken as a file: only three calls reach the worker.
TEST_F(LogoCommandTest, CopyLogoAllWritesEveryCandidateWithItsOwnNumbers) {
    Start(8, 4, 16);
    PutPackageFile("display.bmp", logo_test::TrueColourBitmap(8, 4));
    PutPackageFile("large.bmp", OtherBitmap(12, 8));
    PutPackageFile("palette.bmp", logo_test::PaletteBitmap(4, 2));
    EXPECT_EQ(Run("copy_logo_all display.bmp not_overwrite large.bmp palette.bmp"), 0);
    ASSERT_EQ(workerCalls.size(), 3u);
    EXPECT_EQ(workerCalls[0].commandLine, "-l 2 4 8");
    // The 4 x 2 palette bitmap needs 4 * 2 * 2 = 16 bytes in the recording, even though its line
    // ends in 8.
    EXPECT_EQ(workerCalls[0].pixels, Expected565(4, 2, logo_test::PictureColour, 16));
    EXPECT_EQ(workerCalls[1].commandLine, "-l 8 12 16");
    EXPECT_EQ(workerCalls[1].pixels, Expected565(12, 8, OtherColour, 192));
    EXPECT_EQ(workerCalls[2].commandLine, "-l 4 8 16");
    EXPECT_EQ(workerCalls[2].pixels, Expected565(8, 4, logo_test::PictureColour, 64));
    EXPECT_TRUE(shown_.empty());
}

// With the worker library itself, the converted pixels land in the flash: slot 0 of a KV_RIM_3 VM terminal
// lies behind its FPGA image.
TEST_F(LogoCommandTest, ConvertedPixelsLandInTheFlash) {
    // Offset in nand.img where the tests read back the logo that was written.
    constexpr size_t kLogoSlot = 0x150000;
    const struct {
        const char* line;
        int width, height;
        Rgb (*colour)(int x, int y);
    } rows[] = {
        {"copy_logo display.bmp", 800, 480, logo_test::PictureColour},
        {"copy_logo_all small.bmp", 320, 240, OtherColour},
    };
    // Static so the real worker library is loaded once and stays loaded across both rows and both
    // flash tests' calls.
    static ce::Library workerLibrary(u"KVinstaller.dll");
    ASSERT_TRUE(workerLibrary.IsLoaded());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Start(800, 480, 16);
        // This replaces the RecordingWorker that Start installs, so nothing is recorded in
        // workerCalls during this test.
        installer::State().worker = workerLibrary.Function<KVRIMInstDllWorkerFn>(kWorkerExportName);
        PutPackageFile("display.bmp", logo_test::TrueColourBitmap(800, 480));
        PutPackageFile("small.bmp", OtherBitmap(320, 240));
        EXPECT_EQ(Run(row.line), 0);
        EXPECT_TRUE(shown_.empty());
        // 800 * 480 * 2 = 768000 bytes for the display-sized logo and 320 * 240 * 2 = 153600 for
        // the small one, compared from the slot's start.
        const size_t bytes = size_t(row.width * row.height * 2);
        std::ifstream nand(root_ / "state" / "nand.img", std::ios::binary);
        nand.seekg(kLogoSlot);
        std::string flash(bytes, '\0');
        nand.read(flash.data(), static_cast<std::streamsize>(bytes));
        EXPECT_TRUE(flash == Expected565(row.width, row.height, row.colour, bytes));
        TearDown();
    }
}

// A palette bitmap as ImageMagick writes it by default (RLE8) reaches the flash as convert itself decodes it.
TEST_F(LogoCommandTest, ToolBitmapLandsInTheFlashAsTheToolShowsIt) {
    static ce::Library workerLibrary(u"KVinstaller.dll");
    ASSERT_TRUE(workerLibrary.IsLoaded());
    // At 16 bits per pixel the flash holds 2 bytes per pixel; at 8 it holds 1, so the expected
    // size is 800 * 480 * 2 = 768000 or 800 * 480 = 384000 bytes.
    for (int bitsPerPixel : {16, 8}) {
        SCOPED_TRACE(bitsPerPixel);
        Start(800, 480, bitsPerPixel);
        installer::State().worker = workerLibrary.Function<KVRIMInstDllWorkerFn>(kWorkerExportName);
        const fs::path bitmap = Stick() / "Install_Logo" / "rose.bmp";
        fs::create_directories(bitmap.parent_path());
        logo_test::ConvertTo("rose: -resize 800x480! -colors 200 -type palette", "BMP3:", bitmap);
        // In a BMP info header, the 4-byte field at offset 30 is the compression method, and 1
        // there means RLE8. The assertion makes sure the tool really wrote a compressed bitmap
        // before the handler reads it.
        ASSERT_EQ(logo_test::FieldOf(logo_test::ReadHostFile(bitmap), 30, 4), 1u);  // RLE8
        EXPECT_EQ(Run("copy_logo rose.bmp"), 0);
        EXPECT_TRUE(shown_.empty());
        // The expected pixels come from the tool's own decoding of the same file, reduced to the
        // display's format, so the handler's decoding is compared against it.
        const std::string expected = logo_test::DisplayPixels(logo_test::ToolRgb(bitmap), bitsPerPixel == 8);
        ASSERT_EQ(expected.size(), size_t(800 * 480 * (bitsPerPixel == 8 ? 1 : 2)));
        std::ifstream nand(root_ / "state" / "nand.img", std::ios::binary);
        nand.seekg(0x150000);
        std::string flash(expected.size(), '\0');
        nand.read(flash.data(), static_cast<std::streamsize>(flash.size()));
        EXPECT_TRUE(flash == expected);
        TearDown();
    }
}

// A candidate that is not the last one left and can't be used (a size that can't be converted, a kind of
// bitmap that is refused) is passed over like one that does not fit; rows stored top down are used.
TEST_F(LogoCommandTest, CandidatesThatCantBeUsedArePassedOver) {
    // Bitmaps refused as the last candidate in RefusalsEndTheRunWithTheirTexts; here they are
    // placed after a good one, so they are passed over.
    const std::string sixteenBits =
        logo_test::BitmapHeader(8, 4, 16, 54, 64, 0, 118) + std::string(64, '\x11');
    const std::string zeroWidth = logo_test::BitmapHeader(0, 4, 24, 54, 0, 0, 150) + std::string(96, '\x11');
    const std::string topDown = logo_test::TopDown(logo_test::TrueColourBitmap(8, 4));
    const std::string path = "\\Harddisk\\Install_Logo\\";
    // Each row gives the command line, the files on the stick, the handler's result, the worker
    // command lines expected, and the messages.
    const struct {
        const char* name;
        std::string line;
        std::vector<std::pair<std::string, std::string>> files;
        int32_t result;
        std::vector<std::string> commandLines;
        std::vector<Shown> shown;
    } rows[] = {
        {"16-bit candidate before the last",
         "copy_logo exact.bmp sixteen.bmp",
         {{"exact.bmp", logo_test::TrueColourBitmap(8, 4)}, {"sixteen.bmp", sixteenBits}},
         0,
         {"-l"},
         {}},
        {"zero width before the last",
         "copy_logo exact.bmp zero.bmp",
         {{"exact.bmp", logo_test::TrueColourBitmap(8, 4)}, {"zero.bmp", zeroWidth}},
         0,
         {"-l"},
         {}},
        {"larger top-down candidate before a fitting top-down one",
         "copy_logo exact.bmp large.bmp",
         {{"exact.bmp", topDown}, {"large.bmp", logo_test::TopDown(OtherBitmap(12, 8))}},
         0,
         {"-l"},
         {}},
        {"16-bit candidate as the last one left",
         "copy_logo sixteen.bmp",
         {{"sixteen.bmp", sixteenBits}},
         -1,
         {},
         {{installer::kWarning,
           "text_logo_error_2 " + path + "sixteen.bmp|" + path + "sixteen.bmp|sixteen.bmp"}}},
        {"every candidate of copy_logo_all has to be written",
         "copy_logo_all exact.bmp sixteen.bmp",
         {{"exact.bmp", logo_test::TrueColourBitmap(8, 4)}, {"sixteen.bmp", sixteenBits}},
         -1,
         {},
         {{installer::kWarning,
           "text_logo_error_2 " + path + "sixteen.bmp|" + path + "sixteen.bmp|sixteen.bmp"}}},
        {"top-down candidate of copy_logo_all gives its height",
         "copy_logo_all exact.bmp",
         {{"exact.bmp", topDown}},
         0,
         {"-l 4 8 16"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Start(8, 4, 16);
        for (const auto& [name, bytes] : row.files) PutPackageFile(name, bytes);
        EXPECT_EQ(Run(row.line), row.result);
        ASSERT_EQ(workerCalls.size(), row.commandLines.size());
        for (size_t i = 0; i < workerCalls.size(); ++i) {
            EXPECT_EQ(workerCalls[i].commandLine, row.commandLines[i]);
            // Every written logo in these rows is the 8 x 4 picture, so every recorded call has
            // the same 64 bytes, including the top-down one.
            EXPECT_EQ(workerCalls[i].pixels, Expected565(8, 4, logo_test::PictureColour, 64));
        }
        ExpectShownAndClear(row.shown);
        TearDown();
    }
}

// copy_winlogo only copies the file: a bitmap stored top down that fits is taken.
TEST_F(LogoCommandTest, CopyWinlogoTakesATopDownBitmap) {
    Start(8, 4, 16);
    const std::string topDown = logo_test::TopDown(logo_test::TrueColourBitmap(8, 4));
    PutPackageFile("start.bmp", topDown);
    EXPECT_EQ(Run("copy_winlogo start.bmp"), 0);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / "NandFlash" / "logo.bmp"), topDown);
}

// A worker error is shown inside the installer's own text, also when it reports a failed flash write.
TEST_F(LogoCommandTest, WorkerErrorStopsTheRunAfterTheAnswer) {
    // Variant 1 ends with kFatalEnd and text_error_dll_2; variants 0 and 3 end with
    // kErrorEndSwitchOff and text_error_dll. The worker's error text fills every %s.
    const struct {
        int variant;
        uint32_t message;
        const char* text;
    } rows[] = {
        {1, installer::kFatalEnd, "text_error_dll_2 CRITICAL ERROR|CRITICAL ERROR|CRITICAL ERROR"},
        {0, installer::kErrorEndSwitchOff, "text_error_dll CRITICAL ERROR|CRITICAL ERROR|CRITICAL ERROR"},
        {3, installer::kErrorEndSwitchOff, "text_error_dll CRITICAL ERROR|CRITICAL ERROR|CRITICAL ERROR"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variant);
        Start(8, 4, 16);
        installer::State().variant = row.variant;
        workerError = u"CRITICAL ERROR";
        PutPackageFile("a.bmp", logo_test::TrueColourBitmap(8, 4));
        PutPackageFile("b.bmp", logo_test::TrueColourBitmap(8, 4));
        // Two fitting candidates, but the first worker error stops copy_logo_all, so only b.bmp,
        // tried first, reaches the worker.
        EXPECT_EQ(Run("copy_logo_all a.bmp b.bmp"), -1);
        EXPECT_EQ(workerCalls.size(), 1u);
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].message, row.message);
        EXPECT_EQ(shown_[0].text, row.text);
        shown_.clear();
        TearDown();
    }
}

// Archive tests run on an 800 x 480 display, since the item chosen depends on the display's width.
class LogoArchiveCommandTest : public LogoCommandTest {
  protected:
    // A negative code leaves info48 empty, as Start set it. Otherwise info48 holds one character
    // whose value is the code itself, so 3 becomes the character with value 3, not the digit '3'.
    void StartWithLogoCode(int logoCode) {
        Start(800, 480, 16);
        if (logoCode >= 0)
            installer::State().hardware.info48 = ce::WString(1, static_cast<char16_t>(logoCode));
    }
    // Reads a file relative to the terminal's root, where the handler leaves its working copies.
    std::string TerminalFile(const std::string& relative) {
        return logo_test::ReadHostFile(TerminalRoot() / relative);
    }
};

// On an 800 pixel wide display with logo code 3 the archive's logo_03_800.bmp is written, logo_00_800.bmp
// when the archive lacks it; item names match whatever their case.
TEST_F(LogoArchiveCommandTest, PicksTheLogoOfTheCodeAndWidth) {
    const std::string own = logo_test::TrueColourBitmap(800, 480);
    const std::string fallback = OtherBitmap(800, 480);
    const std::string other = OtherBitmap(640, 480);
    // Each row gives the logo code, the archive's items, the item expected as a working copy, and
    // the bitmap expected in the flash and in NandFlash. written refers to one of the locals
    // above, so the comparison at the worker call can tell which colour to expect.
    const struct {
        const char* name;
        int logoCode;
        std::vector<std::pair<std::string, std::string>> items;
        const char* extracted;
        const std::string& written;
    } rows[] = {
        {"own logo",
         3,
         {{"logo_00_800.bmp", fallback}, {"logo_03_800.bmp", own}, {"logo_03_640.bmp", other}},
         "logo_03_800.bmp",
         own},
        {"fallback",
         3,
         {{"logo_00_800.bmp", fallback}, {"logo_04_800.bmp", own}},
         "logo_00_800.bmp",
         fallback},
        {"other case", 3, {{"LOGO_03_800.BMP", own}}, "LOGO_03_800.BMP", own},
        {"no logo code",
         -1,
         {{"logo_00_800.bmp", fallback}, {"logo_03_800.bmp", own}},
         "logo_00_800.bmp",
         fallback},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Start for every row; without a logo code the 00 item is chosen even when the
        // archive holds one for code 3.
        StartWithLogoCode(row.logoCode);
        PutArchive("logos.zip", row.items);
        EXPECT_EQ(Run("copy_logo_zip logos.zip"), 0);
        ASSERT_EQ(workerCalls.size(), 1u);
        EXPECT_EQ(workerCalls[0].commandLine, "-l");
        EXPECT_TRUE(workerCalls[0].pixels ==
                    Expected565(800, 480, row.written == own ? logo_test::PictureColour : OtherColour,
                                800 * 480 * 2));
        // The working copies stay in the root folder; Windows CE gets the same logo.
        EXPECT_TRUE(TerminalFile(row.extracted) == row.written);
        EXPECT_TRUE(TerminalFile("NandFlash/logo.bmp") == row.written);
        EXPECT_TRUE(TerminalFile("logos.zip") ==
                    logo_test::ReadHostFile(Stick() / "Install_Logo" / "logos.zip"));
        EXPECT_TRUE(shown_.empty());
        TearDown();
    }
}

// Neither item is for an 800-wide display, because one is 640 wide and the other 1024. The run
// ends with a question naming the archive alone, without the stick path, and then not_valid.
TEST_F(LogoArchiveCommandTest, ArchiveWithoutALogoForTheDisplayEndsTheRun) {
    StartWithLogoCode(3);
    PutArchive("logos.zip", {{"logo_03_640.bmp", OtherBitmap(640, 480)}, {"logo_00_1024.bmp", "x"}});
    EXPECT_EQ(Run("copy_logo_zip logos.zip"), -1);
    EXPECT_TRUE(workerCalls.empty());
    ASSERT_EQ(Messages(), (std::vector<uint32_t>{installer::kQuestion, installer::kWarning}));
    EXPECT_EQ(shown_[0].text, "text_logo_not_opened logos.zip|logos.zip|logos.zip");
    EXPECT_EQ(shown_[1].text, "text_logo_not_valid");
}

TEST_F(LogoArchiveCommandTest, WrongPasswordExtractsNothing) {
    StartWithLogoCode(3);
    // The archive holds a usable logo, but under a different password nothing reaches the
    // terminal's root and the run ends as for an archive without a logo.
    PutArchive("logos.zip", {{"logo_03_800.bmp", logo_test::TrueColourBitmap(800, 480)}}, "another password");
    EXPECT_EQ(Run("copy_logo_zip logos.zip"), -1);
    EXPECT_TRUE(workerCalls.empty());
    EXPECT_FALSE(fs::exists(TerminalRoot() / "logo_03_800.bmp"));
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{installer::kQuestion, installer::kWarning}));
}

// Archives are tried from the last named to the first.
TEST_F(LogoArchiveCommandTest, LaterArchiveWithALargerLogoIsPassedOver) {
    StartWithLogoCode(3);
    PutArchive("first.zip", {{"logo_03_800.bmp", logo_test::TrueColourBitmap(800, 480)}});
    // last.zip is opened first; its 800 x 600 logo is taller than the 480-row display, so it is
    // passed over and first.zip's logo is written.
    PutArchive("last.zip", {{"logo_03_800.bmp", OtherBitmap(800, 600)}});
    EXPECT_EQ(Run("copy_logo_zip first.zip last.zip"), 0);
    ASSERT_EQ(workerCalls.size(), 1u);
    EXPECT_TRUE(workerCalls[0].pixels == Expected565(800, 480, logo_test::PictureColour, 800 * 480 * 2));
}

TEST_F(LogoArchiveCommandTest, NotOverwriteKeepsAnExistingStartLogo) {
    StartWithLogoCode(3);
    PutArchive("logos.zip", {{"logo_03_800.bmp", logo_test::TrueColourBitmap(800, 480)}});
    logo_test::WriteHostFile(TerminalRoot() / "NandFlash" / "logo.bmp", "kept");
    // An existing NandFlash/logo.bmp makes the run end with 0, without a worker call and without
    // replacing the file.
    EXPECT_EQ(Run("copy_logo_zip logos.zip not_overwrite"), 0);
    EXPECT_TRUE(workerCalls.empty());
    EXPECT_EQ(TerminalFile("NandFlash/logo.bmp"), "kept");
    fs::remove(TerminalRoot() / "NandFlash" / "logo.bmp");
    // Same fixture, no new Start: workerCalls is still empty from the first run, so a size of 1
    // counts only this run.
    EXPECT_EQ(Run("copy_logo_zip logos.zip not_overwrite"), 0);
    EXPECT_EQ(workerCalls.size(), 1u);
}

class WinlogoCommandTest : public LogoCommandTest {};

// Tried from the last: small.bmp (4 x 4) and large.bmp (16 x 4) are passed over silently and
// missing.bmp raises a question. Its default answer of 1 lets the run go on to exact.bmp, which
// replaces a read-only old logo.
TEST_F(WinlogoCommandTest, CopiesTheFirstFittingLogoWithoutTheWorker) {
    Start(8, 4, 16);
    const std::string exact = logo_test::TrueColourBitmap(8, 4);
    PutPackageFile("exact.bmp", exact);
    PutPackageFile("large.bmp", OtherBitmap(16, 4));
    PutPackageFile("small.bmp", OtherBitmap(4, 4));
    logo_test::WriteHostFile(TerminalRoot() / "NandFlash" / "logo.bmp", "old");
    ASSERT_TRUE(ce::SetFileAttributes(u"\\NandFlash\\logo.bmp", ce::kAttrReadOnly));
    const std::string line = "copy_winlogo exact.bmp missing.bmp large.bmp small.bmp";
    EXPECT_EQ(Run(line), 0);
    EXPECT_TRUE(workerCalls.empty());
    EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / "NandFlash" / "logo.bmp"), exact);
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{installer::kQuestion}));
    EXPECT_EQ(shown_[0].text, "text_logo_not_opened missing.bmp|missing.bmp|missing.bmp");
    const std::string path = "\\Harddisk\\Install_Logo\\exact.bmp";
    // Both winlogo status texts get the path twice and then the whole command line, not the file
    // name.
    EXPECT_EQ(status_, (std::vector<std::string>{"text_winlogo " + path + "|" + path + "|" + line,
                                                 "text_winlogo_2 " + path + "|" + path + "|" + line}));
}

TEST_F(WinlogoCommandTest, RefusalsEndTheRun) {
    // first.bmp is the final candidate; last.bmp, 16 x 16, is always passed over first. The
    // answers are queued for the question about a smaller final logo.
    const struct {
        const char* name;
        std::string finalBitmap;  // empty: no file
        std::vector<int> answers;
        std::vector<Shown> shown;
        bool copied;
    } rows[] = {
        {"final larger", OtherBitmap(8, 5), {}, {{installer::kWarning, kTooHigh}}, false},
        {"final smaller refused",
         OtherBitmap(8, 3),
         {2},
         {{installer::kWarningQuestion, "text_logo_error"}, {installer::kWarning, ""}},
         false},
        {"final smaller taken",
         OtherBitmap(8, 3),
         {1},
         {{installer::kWarningQuestion, "text_logo_error"}},
         true},
        {"none readable",
         "",
         {},
         {{installer::kQuestion, "text_logo_not_opened last.bmp|last.bmp|last.bmp"},
          {installer::kQuestion, "text_logo_not_opened first.bmp|first.bmp|first.bmp"},
          {installer::kWarning, kNoValidLogo}},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Start(8, 4, 16);
        if (!row.finalBitmap.empty()) {
            PutPackageFile("first.bmp", row.finalBitmap);
            PutPackageFile("last.bmp", logo_test::TrueColourBitmap(16, 16));
        }
        answers_.assign(row.answers.begin(), row.answers.end());
        EXPECT_EQ(Run("copy_winlogo first.bmp last.bmp"), row.copied ? 0 : -1);
        EXPECT_TRUE(workerCalls.empty());
        // The file exists afterwards only when the smaller final logo was accepted, since Start
        // leaves no logo in NandFlash.
        EXPECT_EQ(fs::exists(TerminalRoot() / "NandFlash" / "logo.bmp"), row.copied);
        ExpectShownAndClear(row.shown);
        TearDown();
    }
}

// With the NandFlash folder removed, the copy fails. The text the test expects carries the code 3
// after each of the three strings, and the same text ends up as the last status line as well as in
// the warning.
TEST_F(WinlogoCommandTest, FailedCopyIsReportedWithItsErrorCode) {
    Start(8, 4, 16);
    PutPackageFile("logo.bmp", logo_test::TrueColourBitmap(8, 4));
    fs::remove_all(TerminalRoot() / "NandFlash");
    const std::string line = "copy_winlogo logo.bmp";
    EXPECT_EQ(Run(line), -1);
    const std::string path = "\\Harddisk\\Install_Logo\\logo.bmp";
    const std::string text = "text_winlogo_3 " + path + "|3|" + path + "|3|" + line + "|3";
    ASSERT_EQ(Messages(), (std::vector<uint32_t>{installer::kWarning}));
    EXPECT_EQ(shown_[0].text, text);
    EXPECT_EQ(status_.back(), text);
}

}  // namespace
