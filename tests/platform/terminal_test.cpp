/*
 * Checks how a terminal is built from its environment. A new state folder gets its folders and a
 * copy of the profile, and KVRIM_SET overrides profile values. Program and stick names come from
 * variables. A registered boot step runs once per start. Debug and event logs are written one
 * whole line per call, even from several threads. Tests call ResetTerminal after changing a
 * variable so that the terminal reads it.
 */
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "platform/fs.h"
#include "terminal_fixture.h"

namespace {

using kvtest::ReadHostFile;
using kvtest::WriteHostFile;

class TerminalSetup : public kvtest::TerminalTest {};

TEST_F(TerminalSetup, NewStateFolderTakesTheProfileAndOverrides) {
    std::filesystem::path profile = root_ / "model.ini";
    // Section names prefix the keys, as in display.width. Lines starting with # or ; are skipped,
    // and spaces around = don't matter.
    WriteHostFile(
        profile,
        "# a test terminal\n[display]\nwidth = 320\nheight=240\n; comment\n[bios]\ninfo.35=A\\x01B\n"
        "hw_info=0x1F\n");
    std::filesystem::path state = root_ / "new" / "terminal";
    setenv("KVRIM_STATE", state.c_str(), 1);
    setenv("KVRIM_PROFILE", profile.c_str(), 1);
    // The expected values show that serial_text keeps everything after its first '=', and
    // registry.keys keeps A\B;C, its ';' included.
    setenv("KVRIM_SET", "display.height=272;parameter.serial_text=a=b;registry.keys=A\\B;C", 1);
    ce::ResetTerminal();

    // Starting on a state folder that doesn't exist creates fs with NandFlash and Windows.
    for (const char* folder : {"fs", "fs/NandFlash", "fs/Windows"})
        EXPECT_TRUE(std::filesystem::is_directory(state / folder)) << folder;
    EXPECT_EQ(ReadHostFile(state / "profile.ini"), ReadHostFile(profile));
    EXPECT_EQ(ce::Terminal().stateDir, state.string());
    struct Row {
        const char* key;
        std::string value;
    } rows[] = {
        {"display.width", "320"},         {"DISPLAY.Height", "272"},    {"bios.info.35", "A\\x01B"},
        {"parameter.serial_text", "a=b"}, {"bios.missing", "fallback"}, {"registry.keys", "A\\B;C"},
    };
    for (const Row& row : rows) EXPECT_EQ(ce::ProfileValue(row.key, "fallback"), row.value) << row.key;
    // The hex value parses. info.35 is not a number, so the default -1 is returned.
    EXPECT_EQ(ce::ProfileNumber("bios.hw_info"), 0x1F);
    EXPECT_EQ(ce::ProfileNumber("bios.info.35", -1), -1);
    EXPECT_EQ(ce::ScreenWidth(), 320);
    EXPECT_EQ(ce::ScreenHeight(), 272);

    // ScreenWidth follows the state folder's copy, and the edit shows without a reset.
    WriteHostFile(state / "profile.ini", "[display]\nwidth=800\n");  // the user edits the terminal
    EXPECT_EQ(ce::ScreenWidth(), 800);
}

TEST_F(TerminalSetup, ProgramPathAndStickName) {
    // Without KVRIM_PROGRAM the name is platform_test under the stick name, Harddisk here.
    EXPECT_EQ(ce::ModuleFileName(), u"\\Harddisk\\platform_test");
    setenv("KVRIM_STICK_NAME", "Harddisk2", 1);
    ce::ResetTerminal();
    EXPECT_EQ(ce::ModuleFileName(), u"\\Harddisk2\\platform_test");
    // The stick name matches in any case and maps to the stick folder.
    EXPECT_EQ(ce::HostPath(u"\\harddisk2\\x"), (stick_ / "x").string());
    setenv("KVRIM_PROGRAM", "\\Harddisk2\\KVRIMInstaller.exe", 1);
    ce::ResetTerminal();
    EXPECT_EQ(ce::ModuleFileName(), u"\\Harddisk2\\KVRIMInstaller.exe");
}

// Counts how many times the terminal ran TestBoot.
int bootRuns = 0;

// A boot step that uses the terminal's files while the terminal starts.
void TestBoot(const ce::TerminalContext& terminal) {
    ++bootRuns;
    // Writing a terminal file here proves the fs folders already exist when the boot step runs.
    ce::File library(u"\\Windows\\bios.dll", ce::OpenMode::CreateAlways);
    library.Write("boot", 4);
    // Calling Terminal() inside the boot step gives the starting context without booting again,
    // since bootRuns stays at 1.
    EXPECT_EQ(ce::Terminal().stateDir, terminal.stateDir);
}

TEST_F(TerminalSetup, BootStepRunsOnceAfterTheFolderExists) {
    bootRuns = 0;
    ce::RegisterTerminalBoot(TestBoot);
    // Two calls but one boot: the terminal starts once until it is reset.
    ce::Terminal();
    ce::Terminal();
    EXPECT_EQ(bootRuns, 1);
    EXPECT_EQ(ReadHostFile(Fs() / "Windows" / "bios.dll"), "boot");
    ce::ResetTerminal();
    EXPECT_EQ(bootRuns, 2);
    // Unregisters so that later tests' resets don't run it.
    ce::RegisterTerminalBoot(nullptr);
}

TEST_F(TerminalSetup, DebugOutputAndEventsAreLines) {
    // A trailing CR/LF becomes LF, and every call ends its line. The third call shows that a CR/LF
    // inside the text stays and that non-ASCII text is written as UTF-8.
    ce::DebugOutput(u"write to NAND part 1 at 0x00340000\r\n");
    ce::DebugPrint(u"Load file part %d\r\n", 2);
    ce::DebugOutput(u"Grüße\r\nzwei");
    ce::LogEvent("horn on");
    EXPECT_EQ(ReadHostFile(state_ / "debug.log"),
              "write to NAND part 1 at 0x00340000\nLoad file part 2\nGr\xC3\xBC\xC3\x9F"
              "e\r\nzwei\n");
    EXPECT_EQ(ReadHostFile(state_ / "events.log"), "horn on\n");
}

TEST_F(TerminalSetup, LinesOfConcurrentWritersStayWhole) {
    std::vector<std::thread> writers;
    // Each of four threads writes 200 event lines and 200 debug lines of 100 equal letters, so
    // each log gets 4 × 200 = 800 lines.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                ce::LogEvent(std::string(100, static_cast<char>('a' + t)));
                ce::DebugPrint(u"%s", std::u16string(100, static_cast<char16_t>(u'a' + t)));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (const char* log : {"events.log", "debug.log"}) {
        std::istringstream lines(ReadHostFile(state_ / log));
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            // A mixed or shortened line would show that writes interleaved.
            ASSERT_EQ(line, std::string(100, line[0])) << log;
        }
        EXPECT_EQ(count, 800) << log;
    }
}

}  // namespace
