/*
 * Checks ce::Process, ce::ShellOpen and ce::ProcessSnapshot with host programs placed in the stick
 * folder. Terminal paths reach host files whatever their case. Programs run in their own folder
 * with the terminal's environment, and starts and failed starts are written to events.log. Shell
 * scripts act as terminal programs, and a go file or FIFOs hold a child back until the test has
 * checked it while it runs.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "terminal_fixture.h"

namespace {

using kvtest::ReadHostFile;
using kvtest::WriteHostFile;

class Processes : public kvtest::TerminalTest {};

TEST_F(Processes, StickScriptRunsWithTheTerminalsEnvironment) {
    // The script waits for a go file beside it, so the first checks certainly see it running. It
    // then records its program name, both arguments, working folder and state folder, and exits
    // with 3.
    WriteHostFile(
        stick_ / "Install_X" / "Tool.exe",
        "#!/bin/sh\n"
        "while [ ! -e go ]; do sleep 0.01; done\n"
        "printf '%s|%s|%s|%s|%s' \"$KVRIM_PROGRAM\" \"$1\" \"$2\" \"$(pwd)\" \"$KVRIM_STATE\" > out.txt\n"
        "exit 3\n");
    ce::Process process;
    // The path's case differs from Install_X/Tool.exe on the host, and the quoted part arrives as
    // the single argument "two words".
    ASSERT_TRUE(process.Start(u"\\harddisk\\install_x\\tool.exe", u"backup \"two words\""));
    EXPECT_EQ(process.ExitCode(), ce::kStillActive);
    // Times out and returns false because the script is still waiting for go.
    EXPECT_FALSE(process.Wait(100));
    WriteHostFile(stick_ / "Install_X" / "go", "");
    ASSERT_TRUE(process.Wait(ce::kInfinite));
    EXPECT_EQ(process.ExitCode(), 3u);
    EXPECT_EQ(ReadHostFile(stick_ / "Install_X" / "out.txt"),
              "\\harddisk\\install_x\\tool.exe|backup|two words|" + (stick_ / "Install_X").string() + "|" +
                  state_.string());
    std::string events = ReadHostFile(state_ / "events.log");
    // An rfind at position 0 checks only the log's start, since the pid that follows varies.
    EXPECT_EQ(events.rfind(
                  "start \"\\\\harddisk\\\\install_x\\\\tool.exe\" \"backup \\\"two words\\\"\" -> pid ", 0),
              0u)
        << events;
}

// A program copied onto a dry-run's stick without its execute bit runs from the stick's overlay, which gets
// the bit; the stick keeps the file as it was.
TEST_F(Processes, ProgramWithoutExecuteBitOnADryRunStick) {
    std::filesystem::create_directories(stick_ / "Install_X");
    // /bin/false exits with 1. The chmod below removes its execute bits.
    std::filesystem::copy_file("/bin/false", stick_ / "Install_X" / "False.exe");
    ::chmod((stick_ / "Install_X" / "False.exe").c_str(), 0644);
    setenv("KVRIM_STICK_OVERLAY", (state_ / "stick-overlay").c_str(), 1);
    // Rebuilds the terminal so that it reads the overlay variable set just above.
    ce::ResetTerminal();
    ce::Process process;
    ASSERT_TRUE(process.Start(u"\\Harddisk\\Install_X\\False.exe", u""));
    ASSERT_TRUE(process.Wait(ce::kInfinite));
    EXPECT_EQ(process.ExitCode(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat((stick_ / "Install_X" / "False.exe").c_str(), &info), 0);
    // The stick's file keeps its 0644 mode.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    unsetenv("KVRIM_STICK_OVERLAY");
}

TEST_F(Processes, SystemShellAndShellOpen) {
    std::filesystem::path bin = root_ / "bin";
    // This host script in KVRIM_BIN_DIR records the program name and the arguments it is given.
    WriteHostFile(bin / "kvrim-cmd",
                  "#!/bin/sh\nprintf '%s %s' \"$KVRIM_PROGRAM\" \"$*\" > \"$KVRIM_STATE/cmd.txt\"\n");
    ::chmod((bin / "kvrim-cmd").c_str(), 0755);
    setenv("KVRIM_BIN_DIR", bin.c_str(), 1);
    WriteHostFile(stick_ / "Install_X" / "run.bat", "echo\n");

    ce::Process shell;
    // The expected cmd.txt shows that cmd.exe runs through that script as \Windows\cmd.exe, with
    // its arguments passed unchanged.
    ASSERT_TRUE(ce::ShellOpen(u"cmd.exe", u"/c \\Harddisk\\Install_X\\run.bat \\Harddisk\\Install_X",
                              u"\\Harddisk\\Install_X", 5, shell));
    ASSERT_TRUE(shell.Wait(ce::kInfinite));
    EXPECT_EQ(shell.ExitCode(), 0u);
    EXPECT_EQ(ReadHostFile(state_ / "cmd.txt"),
              "\\Windows\\cmd.exe /c \\Harddisk\\Install_X\\run.bat \\Harddisk\\Install_X");
}

TEST_F(Processes, ProgramsThatCannotStart) {
    // Points the bin folder at a path the test never creates.
    setenv("KVRIM_BIN_DIR", (root_ / "empty").c_str(), 1);
    WriteHostFile(stick_ / "notes.exe", "plain text");
    WriteHostFile(stick_ / "script.sh", "#!/bin/sh\n");
    struct Row {
        const char16_t* image;
        uint32_t error;
    } rows[] = {
        {u"\\Harddisk\\missing.exe", ce::kErrorFileNotFound},
        {u"\\Harddisk\\nofolder\\x.exe", ce::kErrorPathNotFound},
        {u"\\Harddisk\\notes.exe", ce::kErrorBadExeFormat},
        {u"\\Harddisk\\script.sh", ce::kErrorBadExeFormat},
        {u"", ce::kErrorFileNotFound},
    };
    for (const Row& row : rows) {
        ce::Process process;
        EXPECT_FALSE(process.Start(row.image, u"")) << ce::ToUtf8(row.image);
        EXPECT_EQ(ce::GetLastError(), row.error) << ce::ToUtf8(row.image);
        // A failed start leaves the object without a process.
        EXPECT_FALSE(process.IsValid());
    }
    EXPECT_NE(ReadHostFile(state_ / "events.log")
                  .find("start failed \"\\\\Harddisk\\\\notes.exe\" \"\" error 193\n"),
              std::string::npos);
    // Checked only when the build's bin folder holds no kvrim-cmd.
    if (!std::filesystem::exists(std::filesystem::path(KVRIM_BIN_DIR) / "kvrim-cmd")) {
        EXPECT_FALSE(ce::ShellOpen(u"\\Windows\\cmd.exe", u"/c x", u"", 5));
        EXPECT_EQ(ce::GetLastError(), ce::kErrorFileNotFound);
    }
}

// A file descriptor that the test closes on every path.
struct OpenFile {
    int fd;
    ~OpenFile() {
        // Skips negative values, which open returns on failure.
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(Processes, SnapshotListsTheProgramsOfThisTerminalOnly) {
    // Names the test process Tester.exe so that it appears in the snapshot under that name.
    setenv("KVRIM_PROGRAM", "\\Harddisk\\Tester.exe", 1);
    ce::ResetTerminal();
    // The program notes its process id, then waits on two gates: behind one a host process that it forked
    // off (no program of its own), behind the other a program of another terminal.
    const std::filesystem::path folder = stick_ / "Install_X";
    // The background cat gets its own KVRIM_STATE and KVRIM_PROGRAM, which put it in another
    // terminal. The final wait keeps Waiter alive until that cat ends.
    WriteHostFile(
        folder / "Waiter.exe",
        "#!/bin/sh\n"
        "echo $$ > waiter.pid\n"
        "KVRIM_STATE=\"$KVRIM_STATE/../other\" KVRIM_PROGRAM='\\Harddisk\\Other.exe' cat other-gate &\n"
        "cat own-gate\n"
        "wait\n");
    // Each cat blocks in open on its FIFO until the test opens the write end.
    for (const char* gate : {"own-gate", "other-gate"}) ASSERT_EQ(::mkfifo((folder / gate).c_str(), 0600), 0);
    ce::Process waiter;
    ASSERT_TRUE(waiter.Start(u"\\Harddisk\\Install_X\\Waiter.exe", u""));
    {
        // Each gate opens once its reader is there, so both processes run while the snapshot is taken.
        OpenFile ownGate{::open((folder / "own-gate").c_str(), O_WRONLY)};
        // These writers close at the end of the block, which gives both cats end-of-file and lets
        // the script finish.
        OpenFile otherGate{::open((folder / "other-gate").c_str(), O_WRONLY)};
        ASSERT_GE(ownGate.fd, 0);
        ASSERT_GE(otherGate.fd, 0);
        // The script wrote its pid before opening own-gate, so once that open has returned, the
        // file is complete.
        const uint32_t waiterId = static_cast<uint32_t>(std::stoul(ReadHostFile(folder / "waiter.pid")));

        std::vector<std::pair<std::string, uint32_t>> listed;
        for (const ce::ProcessEntry& entry : ce::ProcessSnapshot())
            listed.emplace_back(ce::ToUtf8(entry.exeFile), entry.processId);
        // Only the test and Waiter are listed. The forked cat has no program, and the other cat
        // belongs to another state folder.
        std::vector<std::pair<std::string, uint32_t>> expected = {
            {"Tester.exe", static_cast<uint32_t>(::getpid())}, {"Waiter.exe", waiterId}};
        // The snapshot is expected to list entries in ascending process id order.
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(listed, expected);
    }
    // Both writers are closed by now, so the cats end and the script exits with 0.
    ASSERT_TRUE(waiter.Wait(ce::kInfinite));
    EXPECT_EQ(waiter.ExitCode(), 0u);
}

}  // namespace
