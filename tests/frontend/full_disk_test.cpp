// A terminal whose state folder lies on a full file system: every write that the disk refuses reaches the
// flash operation as a failure, and none of them ends as a success. The small file system is a tmpfs that the
// test mounts (it needs the rights to; without them the test is skipped).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/flashworker/worker_fixture.h"

namespace {

constexpr size_t kFlashBytes = 8388608;  // the worker fixture's nand.size

// A tmpfs of `megabytes` mounted on the terminal's state folder for the life of the object.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, int megabytes) : at_(at) {
        fs::create_directories(at);
        std::string size = "size=" + std::to_string(megabytes) + "m";
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_) reason_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }

    // Writes a file until the disk refuses more.
    void Fill() const {
        int fd = open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const std::string block(4096, '\0');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) close(fd);
    }

  private:
    fs::path at_;
    bool mounted_ = false;
    std::string reason_;
};

struct Operation {
    const char* name;
    std::string commandLine;  // "#" stands for the stick's folder on the terminal
    std::vector<std::pair<std::string, std::string>> images;  // file name on the stick, content
    const char* failure;                                      // the worker's text
};

TEST(FullDisk, FlashOperationsFailWhenTheParameterBlockCantBeStored) {
    std::string bios2 = MakeImage(0x2345);
    bios2.replace(100, 11, "VERSION: VM");
    const Operation operations[] = {
        {"-w",
         "-w #nk.bin:KV_RIM_3_VM",
         {{"nk.bin", MakeImage(0x9000, Wide("KV_RIM_3 VM"), 100)}},
         "CRITICAL ERROR! \r\nCouldn't write CE-Bin-File!"},
        {"-f", "-f #fpga.bin", {{"fpga.bin", "FPGA V1.2X" + MakeImage(5000)}}, "CRITICAL ERROR"},
        {"-b",
         "-b #bios1.bin:#bios2.bin:KV_RIM_3_VM",
         {{"bios1.bin", MakeImage(0x4000)}, {"bios2.bin", bios2}},
         "CRITICAL ERROR"},
        {"-l",
         "-l #logo.bin",
         {{"logo.bin", MakeImage(800 * 2 * 480)}},
         "ERROR! Writing Logo \\Harddisk\\logo.bin to Flash!"},
    };
    for (const Operation& operation : operations) {
        WorkerFixture terminal;
        SmallDisk disk(terminal.State(), 12);
        if (!disk.Mounted()) GTEST_SKIP() << "can't mount a small tmpfs here (" << disk.Reason() << ")";
        ASSERT_EQ(terminal.Run({}, {"--usage"}).exitCode, 0) << operation.name;  // the terminal is made
        const std::string blockBefore = terminal.ParamBin();
        for (const auto& [name, content] : operation.images) WriteFile(terminal.Stick() / name, content);
        std::string commandLine = operation.commandLine;
        for (size_t at; (at = commandLine.find('#')) != std::string::npos;)
            commandLine.replace(at, 1, "\\Harddisk\\");
        disk.Fill();

        WorkerRun run = terminal.Worker(commandLine);
        EXPECT_EQ(run.exitCode, 1) << operation.name << "\n" << run.err;
        EXPECT_NE(run.out.find(operation.failure), std::string::npos) << operation.name << "\n" << run.out;
        EXPECT_EQ(terminal.ParamBin(), blockBefore) << operation.name;
        EXPECT_NE(
            (terminal.DebugLog() + run.err).find("param.bin could not be written: No space left on device"),
            std::string::npos)
            << operation.name << "\n"
            << terminal.DebugLog() << run.err;
    }
}

// A flash that the disk can't hold is refused before the terminal is made.
TEST(FullDisk, FlashLargerThanTheFreeSpaceIsRefusedAtStart) {
    WorkerFixture terminal;
    SmallDisk disk(terminal.State(), 4);
    if (!disk.Mounted()) GTEST_SKIP() << "can't mount a small tmpfs here (" << disk.Reason() << ")";
    WorkerRun run = terminal.Run({}, {"--usage"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("nand.size 8388608 needs 8388608 bytes more"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(terminal.State() / "nand.img"));
    EXPECT_FALSE(fs::exists(terminal.State() / "param.bin"));
}

// The installer on a full terminal and on a full stick: the copy shows the platform's disk-full error, and
// the protocol that the stick can't take is named in the debug output.
TEST(FullDisk, InstallerRunsNameWhatTheDiskRefused) {
    struct Row {
        const char* name;
        bool stickFull;    // else the terminal is full
        const char* file;  // where the failure is told: the transcript or the terminal's debug output
        const char* expected;
    };
    const Row rows[] = {
        {"terminal full", false, "transcript.txt", "data.bin could not be copied: error 112"},
        {"stick full", true, "state/debug.log", "could not be written, error 112"},
    };
    for (const Row& row : rows) {
        WorkerFixture terminal;
        SmallDisk disk(row.stickFull ? terminal.Stick() : terminal.State(), row.stickFull ? 2 : 12);
        if (!disk.Mounted()) GTEST_SKIP() << "can't mount a small tmpfs here (" << disk.Reason() << ")";
        fs::create_directories(terminal.Stick() / "Terminal");
        fs::copy_file(fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal/language.ini",
                      terminal.Stick() / "Terminal/language.ini");
        WriteFile(terminal.Stick() / "Install_Copy/data.bin", MakeImage(65536));
        WriteFile(terminal.Stick() / "Install_Copy/install.ini",
                  "[global]\r\nListEntry=Copy\r\n\r\n[command]\r\ncopy data.bin \\NandFlash\\data.bin\r\n");
        ASSERT_EQ(terminal.Run({}, {"--usage"}).exitCode, 0) << row.name;  // the terminal is made
        disk.Fill();

        const std::string command = Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " --state " +
                                    Quote(terminal.State().string()) + " --stick " +
                                    Quote(terminal.Stick().string()) +
                                    " --set nand.size=" + std::to_string(kFlashBytes) +
                                    " --auto Install_Copy --write-stick --time-scale 0.01 >" +
                                    Quote((terminal.Dir() / "transcript.txt").string()) + " 2>&1 </dev/null";
        ASSERT_NE(std::system(command.c_str()), -1);
        const std::string told = ReadFile(terminal.Dir() / row.file);
        EXPECT_NE(told.find(row.expected), std::string::npos) << row.name << "\n" << told;
    }
}

}  // namespace
