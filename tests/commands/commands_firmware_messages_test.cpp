// What the firmware commands tell the main window when the worker library reports: the worker's text shown
// unchanged for a failed flash write, wrapped otherwise, with the message of the terminal variant. The worker
// library is replaced by a function of the test, so that every answer can be given.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "installer/command_table.h"
#include "installer/installer_state.h"
#include "installer/language_text.h"
#include "installer/user_messages.h"
#include "platform/clock.h"
#include "terminal_files_fixture.h"

namespace installer {
namespace {

// One notification the test's main window received: the message number, in the range kShowList to
// kError, and the text MessageTextOf reads from its lParam; the tests compare both fields entry by
// entry.
struct Notification {
    uint32_t message;
    ce::WString text;
};

// Shared by the fake worker, which runs on RunLine's executor thread, and by the window procedure
// on the test thread; the tests read them only after the executor is joined, and SetUp empties the
// lists before each test.
std::vector<ce::WString> gStatusLines;
std::vector<Notification> gNotifications;
std::vector<ce::WString> gWorkerLines;
// What FakeWorker answers. Each test sets it before RunLine, and nullptr is the answer under which
// the success test expects kCommandDone.
const char16_t* gWorkerResult = nullptr;
bool gWorkerStoresRegistry = false;

// Stands in for the worker library. It records each command line it gets and ignores its other
// arguments. It reports a stored registry only when the caller passes a flag pointer and the test
// set gWorkerStoresRegistry.
const char16_t* FakeWorker(const uint8_t*, const char16_t* commandLine, int32_t, const char16_t*,
                           int32_t* registryStored) {
    gWorkerLines.emplace_back(commandLine);
    if (registryStored && gWorkerStoresRegistry) *registryStored = 1;
    return gWorkerResult;
}

// Posted by the executor thread once the command has returned. The window answers with
// PostQuitMessage, which makes GetMessage return false and ends RunLine's loop.
constexpr uint32_t kHandlerDone = ce::kWmUser + 100;

// A main window that shows status lines as the paint step does and acknowledges every end message.
ce::LResult MainWindowOfTheTest(ce::Hwnd window, uint32_t message, ce::WParam wParam, ce::LParam lParam) {
    if (message == ce::kWmPaint) {
        ce::PaintStruct paint;
        ce::BeginPaint(window, &paint);
        // Each paint takes the pending status text, records it only when it is not empty and then
        // reports it shown, so gStatusLines holds the status texts in the order they were painted.
        ce::WString line = PendingStatusText();
        if (!line.empty()) gStatusLines.push_back(line);
        StatusLineShown();
        ce::EndPaint(window, &paint);
        return 0;
    }
    if (message == kHandlerDone) {
        ce::PostQuitMessage(0);
        return 0;
    }
    if (message >= kShowList && message <= kError) {
        gNotifications.push_back({message, MessageTextOf(lParam)});
        // Every box gets the answer 1 from the test rather than from a key press.
        State().boxResult = 1;
        return 0;
    }
    return ce::DefWindowProc(window, message, wParam, lParam);
}

// text_error_dll and its _2 form put the worker's text in place of %s, and text_arm7 puts the file
// name there, so "update_arm7 a.hex" shows "A a.hex". text_registry takes the place of text_ce_2
// when the worker stored the registry.
constexpr char kLanguage[] =
    "[language]\r\n"
    "text_error_dll=Wrapped: %s\r\ntext_error_dll_2=Wrapped for variant 1: %s\r\n"
    "text_fpga=F\r\ntext_fpga_2=F done\r\ntext_arm7=A %s\r\ntext_arm7_2=A done\r\n"
    "text_ce=C\r\ntext_ce_2=C done\r\ntext_registry=C done, registry saved\r\n"
    "text_bios=B\r\ntext_bios_2=B done\r\n";

class FirmwareMessages : public TerminalFilesTest {
  protected:
    void SetUp() override {
        // Every firmware command applies to this terminal when the line has no "optional".
        ::setenv("KVRIM_PROFILE", KVRIM_SOURCE_DIR "/examples/terminals/KV_RIM_3_QX.ini", 1);
        TerminalFilesTest::SetUp();
        ce::SetTimeScale(0.0001);
        WriteFile(u"\\Harddisk\\Terminal\\language.ini", kLanguage);
        SetLanguageFile(u"\\Harddisk\\Terminal\\language.ini");
        // The static local registers the class only in the first test of the process; later SetUps
        // reuse the class and check that first result.
        static bool registered =
            ce::RegisterClass(ce::WindowClass{u"FirmwareMessagesTest", MainWindowOfTheTest});
        ASSERT_TRUE(registered);
        window_ = ce::CreateWindow(u"FirmwareMessagesTest", u"", ce::kWsVisible, 0, 0, 100, 100, nullptr, 0,
                                   nullptr);
        ASSERT_NE(window_, nullptr);
        // The test thread is recorded as the main thread, because RunLine pumps the window's
        // messages here while the command runs on another thread.
        InstallerState& state = State();
        state.mainThread = std::this_thread::get_id();
        state.mainWindow = window_;
        state.stickRoot = u"Harddisk";
        state.worker = FakeWorker;
        // Reset to 0 so that a flag one command sets is not seen by the next test.
        state.keysUnavailable = 0;
        state.registrySaved = 0;
        gStatusLines.clear();
        gNotifications.clear();
        gWorkerLines.clear();
        gWorkerStoresRegistry = false;
    }

    void TearDown() override {
        ce::DestroyWindow(window_);
        // Afterwards State keeps neither the destroyed window nor the fake worker.
        State().mainWindow = nullptr;
        State().worker = nullptr;
        TerminalFilesTest::TearDown();
    }

    // Runs the line's command on an executor thread while this thread is the main window's.
    int32_t RunLine(const std::string& line, int variant) {
        // Set before the command runs, since the chosen end message and wrapped text depend on the
        // variant, as the tables below show.
        State().variant = variant;
        CommandTokens tokens;
        EXPECT_TRUE(tokens.Split(line));
        std::vector<std::string> logoFiles;
        Selection package;
        package.folderName = u"Install_FW";
        // Written by the executor thread and read here only after join.
        std::atomic<int32_t> result{0};
        // The executor uses the locals by reference, which stay alive because join comes before
        // RunLine returns. kHandlerDone is posted only after the command has returned, so the loop
        // below keeps dispatching until then.
        std::thread executor([&] {
            CommandContext context{tokens, line, ce::Rect{}, logoFiles, package};
            result = FindCommand(tokens[0])(context);
            ce::PostMessage(window_, kHandlerDone, 0, 0);
        });
        ce::Msg msg;
        while (ce::GetMessage(&msg, nullptr, 0, 0)) ce::DispatchMessage(&msg);
        executor.join();
        return result;
    }

    ce::Hwnd window_ = nullptr;
};

// One row: the command line, the variant it runs under, and the message and text the window must
// receive.
struct WorkerErrorCase {
    const char* line;
    int variant;
    uint32_t message;
    const char16_t* shown;
};

constexpr char16_t kFlashWriteFailed[] = u"\r\nCRITICAL ERROR! \r\nCouldn't write the image!\r\n";
constexpr char16_t kOtherFailure[] = u"Wrong hardware";

// The FPGA, operating system and BIOS rows show the worker's text unchanged under kError, for
// variants 3, 1 and 0 alike. Only update_arm7 wraps it: with text_error_dll and kErrorEndSwitchOff
// for variant 3, and with text_error_dll_2 and kFatalEnd for variant 1.
const WorkerErrorCase kWorkerErrors[] = {
    {"update_fpga f.bin 1", 3, kError, kFlashWriteFailed},
    {"update_wince nk.bin KV_RIM_3_QX", 1, kError, kFlashWriteFailed},
    {"update_bios b1 b2 KV_RIM_3_QX", 0, kError, kFlashWriteFailed},
    {"update_arm7 a.hex KV_RIM_3_QX", 3, kErrorEndSwitchOff,
     u"Wrapped: \r\nCRITICAL ERROR! \r\nCouldn't write the image!\r\n"},
    {"update_arm7 a.hex KV_RIM_3_QX", 1, kFatalEnd,
     u"Wrapped for variant 1: \r\nCRITICAL ERROR! \r\nCouldn't write the image!\r\n"},
};

TEST_F(FirmwareMessages, FailedFlashWriteIsShownUnchangedButAfterArm7) {
    gWorkerResult = kFlashWriteFailed;
    for (const WorkerErrorCase& row : kWorkerErrors) {
        // SetUp runs once for the whole loop, so each row empties the list itself.
        gNotifications.clear();
        EXPECT_EQ(RunLine(row.line, row.variant), kCommandStop) << row.line;
        ASSERT_EQ(gNotifications.size(), 1u) << row.line;
        EXPECT_EQ(gNotifications[0].message, row.message) << row.line;
        EXPECT_EQ(gNotifications[0].text, row.shown) << row.line;
    }
}

TEST_F(FirmwareMessages, OtherWorkerErrorsAreWrappedForTheVariant) {
    gWorkerResult = kOtherFailure;
    // Variants 0 and 3 both get kErrorEndSwitchOff with text_error_dll. Only variant 1 gets
    // kFatalEnd with the _2 text: "Wrapped for variant 1: " followed by "Wrong hardware".
    const std::pair<int, Notification> variants[] = {
        {0, {kErrorEndSwitchOff, u"Wrapped: Wrong hardware"}},
        {1, {kFatalEnd, u"Wrapped for variant 1: Wrong hardware"}},
        {3, {kErrorEndSwitchOff, u"Wrapped: Wrong hardware"}},
    };
    for (const auto& [variant, expected] : variants) {
        gNotifications.clear();
        gStatusLines.clear();
        EXPECT_EQ(RunLine("update_wince nk.bin KV_RIM_3_QX", variant), kCommandStop);
        ASSERT_EQ(gNotifications.size(), 1u);
        EXPECT_EQ(gNotifications[0].message, expected.message) << variant;
        EXPECT_EQ(gNotifications[0].text, expected.text) << variant;
        // Only text_ce, "C", is painted; the done text does not appear after a failed write.
        EXPECT_EQ(gStatusLines, std::vector<ce::WString>{u"C"});
    }
}

TEST_F(FirmwareMessages, SuccessShowsTheDoneTextsAndSetsTheFlags) {
    gWorkerResult = nullptr;
    EXPECT_EQ(RunLine("update_arm7 a.hex KV_RIM_3_QX", 3), kCommandDone);
    EXPECT_EQ(gStatusLines, (std::vector<ce::WString>{u"A a.hex", u"A done"}));
    EXPECT_EQ(State().keysUnavailable.load(), 1);
    // The worker's line joins "-a", the stick root, the package folder and the file, then the
    // terminal type after a colon.
    EXPECT_EQ(gWorkerLines.back(), u"-a \\Harddisk\\Install_FW\\a.hex:KV_RIM_3_QX");

    gStatusLines.clear();
    // FakeWorker now sets the registry flag, so the done text becomes text_registry and
    // registrySaved turns 1.
    gWorkerStoresRegistry = true;
    EXPECT_EQ(RunLine("update_wince nk.bin KV_RIM_3_QX", 3), kCommandDone);
    EXPECT_EQ(gStatusLines, (std::vector<ce::WString>{u"C", u"C done, registry saved"}));
    EXPECT_EQ(State().registrySaved.load(), 1);

    // The flag is cleared before each update_wince: a later one that saves nothing shows the plain text.
    gStatusLines.clear();
    gWorkerStoresRegistry = false;
    EXPECT_EQ(RunLine("update_wince nk.bin KV_RIM_3_QX", 3), kCommandDone);
    EXPECT_EQ(gStatusLines, (std::vector<ce::WString>{u"C", u"C done"}));
    EXPECT_EQ(State().registrySaved.load(), 0);
    // gNotifications is not emptied within this test, so this check covers all three runs.
    EXPECT_TRUE(gNotifications.empty());
}

}  // namespace
}  // namespace installer
