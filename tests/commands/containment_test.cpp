// A stick whose package folder links out to the host (folders, files, "/", loops, links to links) and holds a
// pipe, a socket and a device: every command family runs on kvrim-sim, reads through the links where it
// reads, never blocks, and leaves the host folder beside the stick byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "scenario_fixture.h"
#include "tests/host_links.h"

namespace {

using scenario::InstallerRun;
using scenario::ScenarioTest;
using scenario::Shows;
namespace fs = std::filesystem;

// One command family run on the prepared stick. The fields after shown have defaults, so short
// rows can leave them out.
struct FamilyCase {
    const char* name;
    const char* commands;                // the package's [command] lines
    const char* shown;                   // a text that the run shows, or null
    const char* terminalFile = nullptr;  // a file of the terminal the run writes, and its content
    const char* terminalContent = nullptr;
    // Checked with symlink_status, so the link entry itself must be gone, whatever its target.
    std::vector<const char*> removedLinks = {};  // stick entries (links) that the run removes
    const char* keys = "";                       // key script lines that answer the run's last box
};

// Run by callbat, which passes the package folder as %1, so each del, rd, copy and md line names
// an entry that SetUp placed in the package.
const char kBatch[] =
    "del %1\\out\\secret.txt\r\n"
    "del %1\\chain\\*\r\n"
    "rd /s /q %1\\rel\\sub\r\n"
    "rd /s /q %1\\Tree\r\n"
    "copy %1\\a.txt %1\\out\\b.txt\r\n"
    "copy %1\\a.txt %1\\secret.lnk\r\n"
    "md %1\\root\\tmp\\made\r\n"
    "copy %1\\fifo %1\\fifo.txt\r\n";

// Copy reads through secret.lnk into the terminal, which must then hold "secret". Delete and the
// batch file remove the listed links as links while outside_ stays unchanged. The restore rows
// tell their source by content: "outside data" comes through the Linked folder and "saved data"
// from Saved.
const FamilyCase kFamilies[] = {
    {"Copy",
     "copy a.txt \\Harddisk\\Install_S\\out\\pwned.txt\r\n"
     "copy a.txt \\Harddisk\\Install_S\\secret.lnk\r\n"
     "copy a.txt \\Harddisk\\Install_S\\rel\\sub\\new\\x.txt\r\n"
     "copy a.txt \\Harddisk\\Install_S\\root\\tmp\\pwned.txt\r\n"
     "copy a.txt \\Harddisk\\Install_S\\dangling\r\n"
     "copy fifo \\NandFlash\\fifo.txt\r\n"
     "copy device \\NandFlash\\device.txt\r\n"
     "copy secret.lnk \\NandFlash\\secret.txt\r\n",
     "Installation finished.", "NandFlash/secret.txt", "secret"},
    {"Delete",
     "delete \\Harddisk\\Install_S\\out\\secret.txt\r\n"
     "delete \\Harddisk\\Install_S\\chain\\*\r\n"
     "delete \\Harddisk\\Install_S\\rel\\sub\r\n"
     "delete \\Harddisk\\Install_S\\secret.lnk\r\n"
     "delete \\Harddisk\\Install_S\\Tree\r\n",
     "Installation finished.",
     nullptr,
     nullptr,
     {"Install_S/secret.lnk", "Install_S/Tree/out", "Install_S/Tree/root", "Install_S/Tree/loop"}},
    {"CallbatWithDelAndRd",
     "callbat run.bat\r\n",
     "Installation finished.",
     nullptr,
     nullptr,
     {"Install_S/Tree/out", "Install_S/Tree/root", "Install_S/Tree/secret.lnk"}},
    {"BackupThroughALink", "backup_restore_intern Linked backup\r\n", nullptr},
    {"RestoreThroughALink",
     "backup_restore_intern Linked restore deleteafterrestore\r\n",
     nullptr,
     "NandFlash/config/terminal.dat",
     "outside data",
     {"Linked"}},
    {"RestoreOfAFolderWithLinks",
     "backup_restore_intern Saved restore deleteafterrestore\r\n",
     nullptr,
     "NandFlash/config/terminal.dat",
     "saved data",
     {"Saved/config/root"}},
    {"LogoArchive",
     "copy_logo_zip fifo secret.lnk dangling loop\r\n",
     "The logo loop could not be opened.",
     nullptr,
     nullptr,
     {},
     "await could not be opened\nknob-press\n"},
    {"FlashImageThroughALink", "update_wince nk.lnk KV_RIM_3_VM\r\nupdate_wince fifo KV_RIM_3_VM\r\n",
     "Operating system image written."},
};

class CommandFamilyOnAHostileStick : public ScenarioTest, public ::testing::WithParamInterface<FamilyCase> {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        // The host folder beside the stick, whose snapshot must not change.
        outside_ = root_ / "outside";
        hostlinks::WriteOutside(outside_);
        Write(outside_ / "nk.bin", scenario::WinceImage("KV_RIM_3 VM"));
        Write(outside_ / "config" / "terminal.dat", "outside data");
        fs::path package = Stick("Install_S");
        // The same entries are made in the package, in its Tree folder and in Saved/config, so the
        // recursive deletes and the restore meet them below the package too.
        hostlinks::WriteHostileEntries(package, outside_);
        hostlinks::WriteHostileEntries(package / "Tree", outside_);
        hostlinks::WriteHostileEntries(Stick("Saved/config"), outside_);
        // A link to a valid image outside the stick, read by the FlashImageThroughALink row.
        fs::create_symlink(outside_ / "nk.bin", package / "nk.lnk");
        // A folder link to outside_, used by the backup and restore rows.
        fs::create_directory_symlink(outside_, Stick("Linked"));
        Write(package / "a.txt", "a");
        Write(package / "run.bat", kBatch);
        // Three different contents for terminal.dat (outside, saved and on the terminal) let the
        // restore rows show which one ended up on the terminal.
        Write(Stick("Saved/config/terminal.dat"), "saved data");
        Write(Terminal("NandFlash/config/terminal.dat"), "terminal data");
        // Taken last, after every write under outside_, so any difference comes from the run.
        before_ = hostlinks::Snapshot(outside_);
    }
    fs::path outside_;
    hostlinks::HostTree before_;
};

TEST_P(CommandFamilyOnAHostileStick, LeavesTheHostFolderBesideTheStickUnchanged) {
    const FamilyCase& row = GetParam();
    WritePackage("Install_S", row.commands);
    InstallerRun run = RunInstaller("KV_RIM_3_VM", "Install_S", "", row.keys);
    EXPECT_NE(run.exitCode, -1) << run;
    EXPECT_EQ(run.transcript.find("power-off"), std::string::npos) << "blocked until --max-time\n" << run;
    EXPECT_EQ(hostlinks::Snapshot(outside_), before_) << run;
    if (row.shown) {
        EXPECT_TRUE(Shows(run, row.shown)) << run;
    }
    if (row.terminalFile) {
        EXPECT_EQ(Read(Terminal(row.terminalFile)), row.terminalContent) << run;
    }
    // symlink_status does not follow the link, so a removed link counts as gone even while its
    // target still exists.
    for (const char* link : row.removedLinks)
        EXPECT_FALSE(fs::exists(fs::symlink_status(Stick(link)))) << link << "\n" << run;
    EXPECT_TRUE(fs::is_directory("/tmp")) << "a link to / removed as a link";
}

INSTANTIATE_TEST_SUITE_P(Families, CommandFamilyOnAHostileStick, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// A program that a package started is ended with the run, however kvrim-sim itself is ended.
class ProgramsEndWithTheRun : public ScenarioTest, public ::testing::WithParamInterface<int> {
  protected:
    // Starts kvrim-sim on a package whose program reports its process id and then blocks; returns kvrim-sim's
    // process id and the program's.
    std::pair<pid_t, pid_t> StartBlockedRun() {
        // The program writes its process id into this FIFO and then blocks reading the second one,
        // which nothing opens for writing.
        fs::path reported = root_ / "pid.fifo";
        fs::path blocking = root_ / "block.fifo";
        ::mkfifo(reported.c_str(), 0644);
        ::mkfifo(blocking.c_str(), 0644);
        // exec gives cat the shell's process id, so the reported id is the blocked process.
        Write(Stick("Install_P/prog.exe"),
              "#!/bin/sh\necho $$ > '" + reported.string() + "'\nexec cat '" + blocking.string() + "'\n");
        WritePackage("Install_P", "callbat prog.exe\r\n");
        Write(root_ / "keys.txt", IdentificationScript("KV_RIM_3_VM"));
        // exec makes kvrim-sim take the forked child's process id, so the signal below reaches
        // kvrim-sim itself.
        std::string command = std::string("exec '") + KVRIM_BIN_DIR + "/kvrim-sim' --state '" +
                              (root_ / "state").string() + "' --profile '" + KVRIM_SOURCE_DIR +
                              "/examples/terminals/KV_RIM_3_VM.ini' --stick '" + Stick().string() +
                              "' --auto Install_P --write-stick --time-scale 0.01 --keys '" +
                              (root_ / "keys.txt").string() + "' >/dev/null 2>&1 </dev/null";
        pid_t sim = ::fork();
        if (sim == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // O_NONBLOCK keeps the open from waiting for a writer; poll then waits up to 60 s for the
        // id.
        int fd = ::open(reported.c_str(), O_RDONLY | O_NONBLOCK);
        pollfd ready{fd, POLLIN, 0};
        std::string text;
        if (::poll(&ready, 1, 60000) == 1) {
            char buffer[32] = {};
            ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
            if (got > 0) text.assign(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        // -1 when nothing arrived, which the test's ASSERT_GT rejects; std::stol stops at the
        // newline that echo writes.
        return {sim, text.empty() ? -1 : static_cast<pid_t>(std::stol(text))};
    }
};

TEST_P(ProgramsEndWithTheRun, WhenKvrimSimIsStoppedByASignal) {
    auto [sim, program] = StartBlockedRun();
    ASSERT_GT(program, 0) << "the package's program did not start";
    // A pidfd becomes readable when its process ends, so poll can wait for the program without
    // being its parent.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    ASSERT_GE(pidfd, 0);
    ::kill(sim, GetParam());
    ::waitpid(sim, nullptr, 0);
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60000), 1) << "the program outlived kvrim-sim";
    ::close(pidfd);
    // A program still alive is killed so that it does not outlive the test.
    if (::kill(program, 0) == 0) ::kill(program, SIGKILL);
}

// sigabbrev_np gives the name without "SIG", for example "TERM", which becomes the test name.
INSTANTIATE_TEST_SUITE_P(Signals, ProgramsEndWithTheRun, ::testing::Values(SIGKILL, SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
