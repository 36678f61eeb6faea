// Power loss: the worker (for -w, -b, -f and -l) and the installer are killed at pseudo-random moments of a
// run, from a fixed seed. Whatever the moment, the stored parameter block is whole, either the one from
// before the run or the one the run makes; it never claims flash contents that are not all written, except
// for -f, which writes the block first; every protocol file on the stick is UTF-16 with its byte order
// mark; and the next run on the same terminal leaves what an undisturbed run leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kKillsPerOperation = 8;
constexpr size_t kParameterBlockSize = 1256;
constexpr unsigned kSeed = 20261212;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `size` varied bytes with `text` at `at`.
std::string MakeImage(size_t size, const std::string& text = "", size_t at = 0) {
    std::string image(size, '\0');
    uint32_t state = 0x2468ACE1;
    for (char& c : image) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    image.replace(at, text.size(), text);
    return image;
}

std::string Wide(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

// A program of the build started in its own process group, its output in a file.
class Program {
  public:
    Program(const std::vector<std::string>& arguments, const fs::path& output) {
        std::fflush(nullptr);  // nothing buffered is written twice by the child
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            if (!std::freopen(output.c_str(), "w", stdout) || !std::freopen(output.c_str(), "a", stderr))
                _exit(126);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // The exit code, or -1 when the program did not exit by itself.
    int Wait() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return exitCode_;
    }
    // Power loss: the program and everything it started end at once.
    void Kill() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
        Wait();
    }
    ~Program() { Kill(); }

  private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

size_t LineCount(const fs::path& path) {
    const std::string text = ReadFile(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The programs that a front end started run in a process group of their own and end on their starter's death
// signal, a moment after it. They hold the state folder's lock until they have ended: taking it waits for
// that.
void WaitUntilTerminalIsOff(const fs::path& stateFolder) {
    const int fd = ::open((stateFolder / "terminal.lock").c_str(), O_RDONLY);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    ::close(fd);
}

// Runs the program until its debug output has grown by `lines` lines, then cuts its power. The moment is
// tied to the program's progress, not to the machine's speed.
void KillAfterLines(const std::vector<std::string>& arguments, const fs::path& output,
                    const fs::path& debugLog, size_t lines) {
    const size_t start = LineCount(debugLog);
    Program program(arguments, output);
    while (program.Running() && LineCount(debugLog) < start + lines) std::this_thread::yield();
    program.Kill();
    WaitUntilTerminalIsOff(debugLog.parent_path());
}

// The files that the run changes on the terminal.
struct Snapshot {
    std::string param;
    std::string flash;
};

// One terminal folder (state and stick) built from a prepared copy.
class PowerLossTerminal {
  public:
    PowerLossTerminal() {
        std::string pattern = (fs::temp_directory_path() / "kvrim_power_XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    ~PowerLossTerminal() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path Prepared() const { return root_ / "prepared"; }
    fs::path Work() const { return root_ / "work"; }

    // A fresh work terminal equal to the prepared one.
    void Reset() const {
        fs::remove_all(Work());
        fs::copy(Prepared(), Work(), fs::copy_options::recursive);
    }
    Snapshot Take() const {
        return {ReadFile(Work() / "state" / "param.bin"), ReadFile(Work() / "state" / "nand.img")};
    }
    fs::path Output() const { return root_ / "output.txt"; }

  private:
    fs::path root_;
};

// kvrim-worker on the terminal in `folder` with `commandLine`.
std::vector<std::string> WorkerArguments(const fs::path& folder, const std::string& profile,
                                         const std::string& commandLine) {
    return {std::string(KVRIM_BIN_DIR) + "/kvrim-worker",
            "--state",
            (folder / "state").string(),
            "--stick",
            (folder / "stick").string(),
            "--profile",
            std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + profile + ".ini",
            "--time-scale",
            "0.001",
            "--set",
            "nand.size=8388608",
            "--",
            commandLine};
}

int RunToEnd(const std::vector<std::string>& arguments, const fs::path& output) {
    return Program(arguments, output).Wait();
}

// Kill points spread over the debug lines of a whole run (0: at the start), the same on every run of the
// test: one pseudo-random point in each of kKillsPerOperation equal stretches.
std::vector<size_t> KillPoints(size_t wholeRunLines, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<size_t> points;
    for (size_t i = 0; i < kKillsPerOperation; ++i) {
        const size_t from = wholeRunLines * i / kKillsPerOperation;
        const size_t to = wholeRunLines * (i + 1) / kKillsPerOperation;
        points.push_back(from + random() % (to - from + 1));
    }
    return points;
}

std::string Describe(const std::string& param, const Snapshot& before, const Snapshot& after) {
    if (param == before.param) return "old";
    if (param == after.param) return "new";
    return "neither (" + std::to_string(param.size()) + " bytes)";
}

struct Operation {
    const char* name;
    const char* profile;
    std::vector<std::pair<std::string, std::string>> stickFiles;
    std::string commandLine;
    // -f writes the parameter block before the flash: a power loss in between leaves the new block over data
    // that is partly written, which the next run completes.
    bool blockBeforeFlash = false;
};

const std::string kNotAvailable = "ERROR! Operation not available in this build!";

std::vector<Operation> Operations() {
    std::string biosImage2 = MakeImage(0x2345 + 1000).substr(1000);
    biosImage2.replace(100, 11, "VERSION: VM");
    return {
        {"-w",
         "KV_RIM_3_VM",
         {{"Install_CE/nk.bin", MakeImage(3 * 0x80000 + 1234, Wide("KV_RIM_3 VM"), 64)}},
         "-w \\Harddisk\\Install_CE\\nk.bin:KV_RIM_3_VM"},
        {"-b",
         "KV_RIM_3_VM",
         {{"Install_Bios/bios1.bin", MakeImage(0x4000)}, {"Install_Bios/bios2.bin", biosImage2}},
         "-b \\Harddisk\\Install_Bios\\bios1.bin:\\Harddisk\\Install_Bios\\bios2.bin:KV_RIM_3_VM"},
        {"-f",
         "KV_RIM_3_VM",
         {{"Install_Fpga/fpga.bin", "FPGA V1.2X" + MakeImage(0x30000)}},
         "-f \\Harddisk\\Install_Fpga\\fpga.bin",
         true},
        {"-l",
         "KV_RIM_3_QX",
         {{"Install_Logo/logo.bin", MakeImage(800 * 480 * 2)}},
         "-l \\Harddisk\\Install_Logo\\logo.bin"},
    };
}

class PowerLoss : public ::testing::TestWithParam<Operation> {};

TEST_P(PowerLoss, WorkerKilledAtAnyMomentLeavesAWholeBlock) {
    const Operation& operation = GetParam();
    PowerLossTerminal terminal;
    for (const auto& [name, bytes] : operation.stickFiles)
        WriteFile(terminal.Prepared() / "stick" / name, bytes);
    // The first call with an empty command line boots the terminal: flash and parameter block exist.
    ASSERT_EQ(RunToEnd(WorkerArguments(terminal.Prepared(), operation.profile, ""), terminal.Output()), 0)
        << ReadFile(terminal.Output());
    const auto arguments = WorkerArguments(terminal.Work(), operation.profile, operation.commandLine);

    terminal.Reset();
    const Snapshot before = terminal.Take();
    ASSERT_EQ(before.param.size(), kParameterBlockSize);
    const fs::path debugLog = terminal.Work() / "state" / "debug.log";
    const size_t linesBefore = LineCount(debugLog);
    const int cleanExit = RunToEnd(arguments, terminal.Output());
    const size_t wholeRunLines = LineCount(debugLog) - linesBefore;
    if (ReadFile(terminal.Output()).find(kNotAvailable) != std::string::npos) {
        GTEST_SKIP() << operation.name << " is not in the worker's dispatch table yet";
    }
    ASSERT_EQ(cleanExit, 0) << ReadFile(terminal.Output());
    const Snapshot after = terminal.Take();
    ASSERT_NE(after.param, before.param) << "the run changes the parameter block";
    // A run on the finished terminal: what the restart after a kill behind the block's update must give.
    ASSERT_EQ(RunToEnd(arguments, terminal.Output()), 0) << ReadFile(terminal.Output());
    const Snapshot again = terminal.Take();

    unsigned run = 0;
    for (const size_t point : KillPoints(wholeRunLines, kSeed + operation.commandLine.size())) {
        SCOPED_TRACE(std::string(operation.name) + " killed after debug line " + std::to_string(point) +
                     ", run " + std::to_string(++run));
        terminal.Reset();
        KillAfterLines(arguments, terminal.Output(), debugLog, point);
        const Snapshot killed = terminal.Take();
        const bool isOld = killed.param == before.param;
        const bool isNew = killed.param == after.param;
        ASSERT_TRUE(isOld || isNew) << Describe(killed.param, before, after);
        if (isNew && !operation.blockBeforeFlash) {
            EXPECT_TRUE(killed.flash == after.flash) << "the new block names flash contents not all written";
        }

        // Restart: the same operation on the same terminal.
        ASSERT_EQ(RunToEnd(arguments, terminal.Output()), 0) << ReadFile(terminal.Output());
        const Snapshot restarted = terminal.Take();
        const Snapshot& expected = isOld ? after : again;
        EXPECT_TRUE(restarted.param == expected.param) << Describe(restarted.param, before, after);
        EXPECT_TRUE(restarted.flash == expected.flash) << "the flash after the restart differs";
    }
}

// kvrim-sim with the installer on the build's sample stick, which writes a Windows CE image automatically.
std::vector<std::string> InstallerArguments(const fs::path& folder) {
    return {std::string(KVRIM_BIN_DIR) + "/kvrim-sim",
            "--state",
            (folder / "state").string(),
            "--stick",
            (folder / "stick").string(),
            "--write-stick",
            "--profile",
            std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/KV_RIM_3_VM.ini",
            "--time-scale",
            "0.01",
            "--set",
            "nand.size=8388608",
            "--max-time",
            "600000",
            "--auto",
            "Install_CE"};
}

// Every protocol file on the stick: UTF-16 with its byte order mark, whole characters.
void ExpectProtocolsValid(const fs::path& stick) {
    const fs::path folder = stick / "Protocol";
    if (!fs::exists(folder)) return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = ReadFile(entry.path());
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << entry.path();
        EXPECT_EQ(bytes.size() % 2, 0u) << entry.path();
    }
}

TEST(PowerLossInstaller, InstallerKilledAtAnyMomentLeavesWholeFiles) {
    PowerLossTerminal terminal;
    fs::create_directories(terminal.Prepared());
    fs::copy(fs::path(KVRIM_BIN_DIR) / ".." / "examples" / "stick", terminal.Prepared() / "stick",
             fs::copy_options::recursive);
    ASSERT_EQ(RunToEnd(WorkerArguments(terminal.Prepared(), "KV_RIM_3_VM", ""), terminal.Output()), 0)
        << ReadFile(terminal.Output());
    const auto arguments = InstallerArguments(terminal.Work());
    const fs::path debugLog = terminal.Work() / "state" / "debug.log";

    terminal.Reset();
    const Snapshot before = terminal.Take();
    const size_t linesBefore = LineCount(debugLog);
    ASSERT_EQ(RunToEnd(arguments, terminal.Output()), 0) << ReadFile(terminal.Output());
    const size_t wholeRunLines = LineCount(debugLog) - linesBefore;
    const Snapshot after = terminal.Take();
    ASSERT_NE(after.param, before.param) << "the run changes the parameter block";
    ExpectProtocolsValid(terminal.Work() / "stick");
    ASSERT_EQ(RunToEnd(arguments, terminal.Output()), 0) << ReadFile(terminal.Output());
    const Snapshot again = terminal.Take();

    unsigned run = 0;
    for (const size_t point : KillPoints(wholeRunLines, kSeed)) {
        SCOPED_TRACE("installer killed after debug line " + std::to_string(point) + ", run " +
                     std::to_string(++run));
        terminal.Reset();
        KillAfterLines(arguments, terminal.Output(), debugLog, point);
        const Snapshot killed = terminal.Take();
        const bool isOld = killed.param == before.param;
        ASSERT_TRUE(isOld || killed.param == after.param) << Describe(killed.param, before, after);
        if (!isOld) {
            EXPECT_TRUE(killed.flash == after.flash) << "the new block names flash contents not all written";
        }
        ExpectProtocolsValid(terminal.Work() / "stick");

        ASSERT_EQ(RunToEnd(arguments, terminal.Output()), 0) << ReadFile(terminal.Output());
        const Snapshot restarted = terminal.Take();
        EXPECT_TRUE(restarted.param == (isOld ? after : again).param)
            << Describe(restarted.param, before, after);
        EXPECT_TRUE(restarted.flash == (isOld ? after : again).flash)
            << "the flash after the restart differs";
        ExpectProtocolsValid(terminal.Work() / "stick");
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, PowerLoss, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string("option_") + info.param.name[1];
                         });

}  // namespace
