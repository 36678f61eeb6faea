// kvrim-rcvupdate run as it is, against kvrim-rcvsim on a pseudo-terminal: whole updates, the query, the file
// scan, every fault of the emulator, bad input, a port held by another run and a stop by Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/rcvupdate/rcv_fixtures.h"
#include "tests/rcvupdate/receiver_process.h"

namespace {

using rcvtest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kExitBadCommandLine = 64;
constexpr int kExitFileUnreadable = 66;
constexpr int kExitPortUnavailable = 74;
// 130 is 128 plus SIGINT's number 2. Finish reports a run killed by a signal the same way, as 128
// plus the signal.
constexpr int kExitInterrupted = 130;
// How long a run may take before the test calls it hung (the longest path waits out 10 s of silence at
// half speed, plus the baud search and the library's closing pause).
constexpr auto kHangLimit = std::chrono::seconds(60);

// std::to_string prints six decimals, so 0.5 becomes "0.500000".
std::string Scale(double scale) { return std::to_string(scale); }

// kvrim-rcvupdate as a child process; standard output and error are collected while it runs.
class CommandRun {
  public:
    // ERRORONTERMINAL: standard error is a terminal (a pseudo-terminal of the test), not a pipe.
    explicit CommandRun(std::vector<std::string> arguments, bool errorOnTerminal = false) {
        // The binary's path goes first, so argv[0] is also the file execv starts.
        arguments.insert(arguments.begin(), KVRIM_BIN_DIR "/kvrim-rcvupdate");
        int out[2], err[2];
        // For a pseudo-terminal, err[0] is the master end the test reads and err[1] is the slave
        // end the child writes to. This matches the read/write roles of a pipe's two ends.
        if (pipe(out) != 0 ||
            (errorOnTerminal ? openpty(&err[0], &err[1], nullptr, nullptr, nullptr) : pipe(err)) != 0)
            return;
        // The child sends both streams into the write ends and closes the read ends it inherited.
        // Exit code 127 marks an execv that could not start the program.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(out[0]);
            close(err[0]);
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent must close its copies of the write ends. Otherwise reads would never see the
        // streams end after the child exits, and Collect would wait until the time limit.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // SIGKILL cannot be caught, so the destructor never blocks on a hung run.
    ~CommandRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // Collects output until CONDITION holds on what standard error holds so far, or the output ends.
    bool WaitForError(const std::function<bool(const std::string&)>& condition) {
        const auto end = Clock::now() + kHangLimit;
        // When the deadline passes or both streams end, the condition is checked one last time on
        // what has arrived.
        while (!condition(stderrText)) {
            if (Clock::now() > end || !Collect(end)) return condition(stderrText);
        }
        return true;
    }
    // The exit code; -1 when the run did not end in time.
    int Finish() {
        const auto end = Clock::now() + kHangLimit;
        // Reads until both streams are closed or the limit passes. The child is reaped only after
        // that, so a run that is still writing never fills its pipe and stalls.
        while (Collect(end)) {
        }
        int status = 0;
        if (Clock::now() > end || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        // A normal exit returns its code. A death by signal maps to 128 plus the signal, so
        // SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // waitpid with WNOHANG returns 0 while the child is still alive.
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void Signal(int signal) const { kill(pid_, signal); }
    pid_t Pid() const { return pid_; }

    std::string stdoutText, stderrText;

  private:
    // One pass of reading; false when both streams have ended or the time is up.
    bool Collect(Clock::time_point end) {
        // poll ignores entries whose descriptor is negative, so a stream already closed by Drain
        // takes no part.
        pollfd entries[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // A zero result (timeout) or an error from poll ends collecting, just as a passed deadline
        // does.
        if (left <= 0 || poll(entries, 2, static_cast<int>(left)) <= 0) return false;
        Drain(entries[0], out_, stdoutText);
        Drain(entries[1], err_, stderrText);
        return true;
    }
    static void Drain(const pollfd& entry, int& fd, std::string& text) {
        // An end of stream shows up as a read result of 0 or less. On a pseudo-terminal master
        // whose slave has closed, read fails instead of returning 0. Either way the descriptor is
        // closed and set to -1, so it is not polled again.
        if (fd < 0 || entry.revents == 0) return;
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

struct Outcome {
    int exitCode;
    std::string out, err;
};

// Blocks until the run ends or hits kHangLimit. In the second case the exit code is -1.
Outcome RunCommand(const std::vector<std::string>& arguments, bool errorOnTerminal = false) {
    CommandRun run(arguments, errorOnTerminal);
    const int code = run.Finish();
    return {code, run.stdoutText, run.stderrText};
}

// The register the receiver's boot loader checks: reflected CRC-32 from 0, not inverted at the end (zlib
// starts from all ones and inverts).
uint32_t ReceiverCrc(const Bytes& data) {
    // zlib inverts the value passed in on entry and the result on exit. Passing all ones therefore
    // starts the register at 0, and the outer ~ undoes the final inversion.
    return static_cast<uint32_t>(~crc32(0xFFFFFFFFul, data.data(), static_cast<uInt>(data.size())) &
                                 0xFFFFFFFFul);
}

// A pseudo-terminal with nobody at its other end.
class BareLine {
  public:
    BareLine() {
        // If any of the three calls fails, path stays empty. Writes to this slave path reach only
        // the master kept open here, which nobody reads.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path = ptsname(master_);
    }
    ~BareLine() { close(master_); }
    std::string path;

  private:
    int master_ = -1;
};

class RcvUpdateCommand : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory. KVRIM_LOCK_DIR is inherited by every child run,
    // so the program's lock files land there, where the lock tests read them.
    void SetUp() override {
        char pattern[] = "/tmp/rcvupdate-cmd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        link = dir + "/com";
        flashOut = dir + "/flash.bin";
        firmware = dir + "/fw.bin";
        setenv("KVRIM_LOCK_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KVRIM_LOCK_DIR");
        std::filesystem::remove_all(dir);
    }

    void WriteFile(const std::string& path, const Bytes& bytes) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    static Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // --flash-out tells the emulator where to write its flash when it is stopped. Checks of the
    // flash must therefore come after Stop().
    std::unique_ptr<rcvtest::ReceiverProcess> StartReceiver(std::vector<std::string> options) const {
        options.insert(options.end(), {"--flash-out", flashOut});
        auto receiver = std::make_unique<rcvtest::ReceiverProcess>(link, options, rcvtest::kLineTimeScale);
        EXPECT_TRUE(receiver->Ready());
        return receiver;
    }
    std::vector<std::string> UpdateArguments(std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"--port", link, "--time-scale", Scale(rcvtest::kLineTimeScale)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The firmware file is the last argument, after any extra options.
        arguments.push_back(firmware);
        return arguments;
    }
    // What the receiver's flash holds: the info block (version, size, CRC) and then the file.
    void ExpectFlashHolds(const Bytes& image, uint32_t versionNumber, const std::string& row) const {
        const Bytes flash = ReadFile(flashOut);
        // A 16-byte block of four little-endian words comes first: zero, version, size, CRC. A
        // 3000-byte image thus makes a 3016-byte flash, the "3016/3016 bytes" in the progress
        // text.
        ASSERT_EQ(flash.size(), image.size() + 16) << row;
        EXPECT_EQ(rcvtest::Le32(flash.data()), 0u) << row;
        EXPECT_EQ(rcvtest::Le32(flash.data() + 4), versionNumber) << row;
        EXPECT_EQ(rcvtest::Le32(flash.data() + 8), image.size()) << row;
        EXPECT_EQ(rcvtest::Le32(flash.data() + 12), ReceiverCrc(image)) << row;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 16)) << row;
    }

    std::string dir, link, flashOut, firmware;
};

TEST_F(RcvUpdateCommand, WholeUpdateFillsTheReceiversFlash) {
    const Bytes image = rcvtest::MakeFirmware("PXA1", "RK2", "123", 3000);
    const struct {
        const char* name;
        bool errorOnTerminal;
        std::vector<std::string> options;
        std::vector<std::string> shown;  // parts of standard error
        std::vector<std::string> notShown;
    } rows[] = {
        // Not a terminal: a plain line per stage and per ten percent, never a redrawn one.
        {"plain lines, protocol logged",
         false,
         {"--log", dir + "/protocol.txt"},
         {"looking for the receiver  19200 baud\n", "starting the boot loader", "sending   8 %",
          "sending  50 %", "sending 100 %  3016/3016 bytes", "receiver finished", "Firmware Update succeed!"},
         {"\r"}},
        {"one line redrawn on a terminal",
         true,
         {},
         {"\r\033[Klooking for the receiver  19200 baud", "\r\033[Kreceiver finished 100 %  3016/3016 bytes",
          "\r\nFirmware Update succeed!"},
         {"looking for the receiver  19200 baud\r\n", "sending  50 %  1536/3016 bytes  115200 baud\r\n"}},
        {"quiet", false, {"--quiet"}, {}, {"sending", "Firmware Update succeed!"}},
    };
    for (const auto& row : rows) {
        // The firmware is rewritten and the old flash removed for each row. Each row's checks then
        // see only its own run.
        WriteFile(firmware, image);
        std::filesystem::remove(flashOut);
        auto receiver = StartReceiver({"--baud", "57600"});  // found by the search
        const Outcome outcome = RunCommand(UpdateArguments(row.options), row.errorOnTerminal);
        // Stopping the emulator writes its flash file, which ExpectFlashHolds reads next.
        receiver->Stop();
        ASSERT_EQ(outcome.exitCode, 0) << row.name << "\n" << outcome.err;
        ExpectFlashHolds(image, 123, row.name);
        EXPECT_EQ(ReadFile(firmware), image) << row.name;
        EXPECT_EQ(outcome.out, "") << row.name;
        for (const auto& part : row.shown)
            EXPECT_NE(outcome.err.find(part), std::string::npos) << row.name << ": " << part << "\n"
                                                                 << outcome.err;
        for (const auto& part : row.notShown)
            EXPECT_EQ(outcome.err.find(part), std::string::npos) << row.name << ": " << part << "\n"
                                                                 << outcome.err;
    }
    // Only the first row passes --log, so the log holds a single run's three status lines.
    const Bytes protocol = ReadFile(dir + "/protocol.txt");
    EXPECT_EQ(std::string(protocol.begin(), protocol.end()),
              "LOGGING_STATUS: Start Z41 update programm!\r\n"
              "LOGGING_STATUS: Start firmware update!\r\n"
              "LOGGING_STATUS: Firmware Update succeed!\r\n");
}

// A 600-byte image plus the 16-byte block is 616 bytes. That is sent as data frames of 256, 256
// and 104 (616 − 512) bytes. The third frame starts at 0x00240000 + 512 = 0x00240200. Each frame
// is 25 bytes longer than its data: 281 bytes and 129 bytes. The line moves to 115200 after the
// boot command.
TEST_F(RcvUpdateCommand, VerboseRunShowsCommandsAnswersAndFrames) {
    const Bytes image = rcvtest::MakeFirmware("MX31", "RK2", "0512", 600);
    WriteFile(firmware, image);
    auto receiver = StartReceiver({});
    const Outcome outcome = RunCommand(UpdateArguments({"--baud", "19200", "--mode", "2", "--verbose"}));
    receiver->Stop();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    ExpectFlashHolds(image, 51, "verbose");
    for (const char* line :
         {"> \\r\\n$JCONN,X\\r\\n$JOFF\\r\\n", "< $>JT,RK2\\r\\n", "> \\r\\n$JBOOT\\r\\n",
          "line at 115200 baud",
          "> frame 23 (data) seq 0 param 0 status 0, 281 bytes, address 0x00240000 count 256",
          "> frame 23 (data) seq 2 param 0 status 0, 129 bytes, address 0x00240200 count 104",
          "< frame 23 (data) seq 2 param 0 status 0, 17 bytes", "> frame 22 (finish)",
          "< frame 22 (finish) seq 0 param 0 status 0"}) {
        EXPECT_NE(outcome.err.find(line), std::string::npos) << line << "\n" << outcome.err;
    }
}

TEST_F(RcvUpdateCommand, QueryTellsTypeAndVersion) {
    auto receiver = StartReceiver({"--type", "TM4", "--version", "4.01", "--baud", "38400"});
    // The query runs a baud search, so the 38400 that the emulator was started with is found and
    // reported.
    const Outcome found =
        RunCommand({"--port", link, "--query", "--time-scale", Scale(rcvtest::kLineTimeScale)});
    receiver->Stop();
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out,
              "port: " + link + "\nbaud: 38400\ntype: TM4\nreceiver code: 8\nfirmware version: 4.01\n");

    // Nobody answers: nothing can be missed on a silent line, so its clock may run fast.
    BareLine silent;
    // Exit code 3 is the result for no receiver answering, as in the fault table.
    const Outcome none = RunCommand({"--port", silent.path, "--query", "--time-scale", "0.01"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Failure to establish communications! No receiver answered on " + silent.path),
              std::string::npos)
        << none.err;
}

// --scan reads only the file and needs no port. The CRC printed is the same one the flash check
// uses, formatted as eight upper-case hex digits.
TEST_F(RcvUpdateCommand, ScanTellsWhatTheUpdateFindsInAFile) {
    const Bytes image = rcvtest::MakeFirmware("OMAP", "TM3", "0512", 1000);
    WriteFile(firmware, image);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", ReceiverCrc(image));
    const Outcome scanned = RunCommand({"--scan", firmware});
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    EXPECT_EQ(scanned.out, "file: " + firmware +
                               "\nplatform: OMAP\nflash address mode 1: 0x00080000\nflash address mode 2: "
                               "0x00800000\nversion: 5.12\nhardware type: TM3\nreceiver code: 7\nhardware "
                               "version: HW 2.0\nsize: 1000\ncrc: " +
                               crc + "\n");
}

// Every row must leave the firmware file byte for byte unchanged, whatever exit code it ends with.
TEST_F(RcvUpdateCommand, BadInputIsRefusedWithItsExitCodeAndTouchesNothing) {
    BareLine line;
    const Bytes image = rcvtest::MakeFirmware("PXA1", "RK2", "123", 500);
    WriteFile(firmware, image);
    WriteFile(dir + "/empty.bin", {});
    WriteFile(dir + "/text.bin", rcvtest::ToBytes("not firmware at all\n"));
    WriteFile(dir + "/plain-file", rcvtest::ToBytes("x"));
    std::filesystem::create_directory(dir + "/folder.bin");
    WriteFile(dir + "/xyz.bin", rcvtest::MakeFirmware("PXA1", "XYZ", "123", 500));
    const std::string fw = firmware;
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } rows[] = {
        {{}, kExitBadCommandLine, "--port DEVICE is missing"},
        {{"--port", line.path}, kExitBadCommandLine, "the firmware file is missing"},
        {{"--port", line.path, "--baud", "12345", fw}, kExitBadCommandLine, "--baud 12345: not a rate"},
        {{"--port", line.path, "--mode", "one", fw}, kExitBadCommandLine, "--mode one: not a number"},
        {{"--port", line.path, "--fast", fw}, kExitBadCommandLine, "unknown option --fast"},
        {{"--scan", fw, "--port", line.path}, kExitBadCommandLine, "--scan takes a file and no port"},
        {{"--port", dir + "/missing", fw}, kExitPortUnavailable, "No such file or directory"},
        {{"--port", dir + "/plain-file", fw},
         kExitPortUnavailable,
         "is not a serial device (not a terminal)"},
        {{"--port", "/dev/null", fw}, kExitPortUnavailable, "is not a serial device (not a terminal)"},
        {{"--port", line.path, "--baud", "14400", fw}, kExitPortUnavailable, "cannot run 14400 baud"},
        {{"--port", line.path, dir + "/missing.bin"}, kExitFileUnreadable, "No such file or directory"},
        {{"--port", line.path, dir + "/folder.bin"}, kExitFileUnreadable, "not a file"},
        {{"--port", line.path, dir + "/empty.bin"}, 4, "is empty"},
        {{"--port", line.path, dir + "/text.bin"}, 4, "is no receiver firmware"},
        {{"--port", line.path, dir + "/xyz.bin"}, 4, "receiver type the update does not know"},
        {{"--scan", dir + "/text.bin"}, 4, "is no receiver firmware"},
        {{"--port", line.path, "--mode", "3", fw},
         5,
         "invalid parameters! --mode 3: the update takes mode 1 or 2"},
    };
    for (const auto& row : rows) {
        const Outcome outcome = RunCommand(row.arguments);
        // The last argument names the row in failure messages, or "(none)" for the empty command
        // line.
        const std::string name = row.arguments.empty() ? "(none)" : row.arguments.back();
        EXPECT_EQ(outcome.exitCode, row.exitCode) << name << "\n" << outcome.err;
        EXPECT_NE(outcome.err.find(row.message), std::string::npos) << name << "\n" << outcome.err;
        EXPECT_EQ(ReadFile(fw), image) << name;
    }
    // --help exits with 0 and prints its text on standard output, including the exit codes 64, 66
    // and 74.
    const Outcome help = RunCommand({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* code : {"  64  bad command line", "  66  the firmware file", "  74  the port cannot"})
        EXPECT_NE(help.out.find(code), std::string::npos) << code;
}

TEST_F(RcvUpdateCommand, PortIsHeldAloneAndCtrlCStopsBetweenFrames) {
    // 96 KiB gives a transfer long enough to be seen at 10 % and interrupted before it ends.
    const Bytes image = rcvtest::MakeFirmware("PXA1", "RK2", "123", 96 * 1024);
    WriteFile(firmware, image);
    auto receiver = StartReceiver({});
    // Settings of the line that the run must give back.
    termios before{};
    {
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        tcgetattr(fd, &before);
        cfsetispeed(&before, B4800);
        cfsetospeed(&before, B4800);
        before.c_cflag |= CSTOPB;
        tcsetattr(fd, TCSANOW, &before);
        // The settings are read back after setting them, so `before` holds what the driver
        // actually kept and the comparison after the stop is fair.
        tcgetattr(fd, &before);
        close(fd);
    }
    CommandRun first(UpdateArguments({"--baud", "19200"}));
    // Waiting for 10 % ensures frames are in flight before the lock is checked and SIGINT is sent.
    ASSERT_TRUE(first.WaitForError([](const std::string& err) {
        return err.find("sending  10 %") != std::string::npos;
    })) << first.stderrText;

    // The usual lock file names the run; a second run is refused at once, while the first goes on.
    const std::string device = std::filesystem::canonical(link).string();
    // The lock name is "LCK.." plus the device path without "/dev/", with each remaining '/'
    // turned into '_' (for example pts/3 becomes LCK..pts_3). The file holds the run's process id
    // right-aligned in ten characters, then a newline.
    std::string lockName = "LCK.." + device.substr(std::strlen("/dev/"));
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%10d\n", static_cast<int>(first.Pid()));
    const Bytes lock = ReadFile(dir + "/" + lockName);
    EXPECT_EQ(std::string(lock.begin(), lock.end()), pidText);
    const Outcome second = RunCommand(UpdateArguments({"--baud", "19200"}));
    EXPECT_EQ(second.exitCode, kExitPortUnavailable);
    EXPECT_NE(second.err.find(link + " is in use by process " + std::to_string(first.Pid())),
              std::string::npos)
        << second.err;
    // The refused second run must not disturb the first, which is still transferring.
    EXPECT_TRUE(first.Running());

    // After SIGINT the run must end with 130, tell how to resume, remove its lock and give back
    // the 4800-baud, two-stop-bit settings.
    first.Signal(SIGINT);
    EXPECT_EQ(first.Finish(), kExitInterrupted) << first.stderrText;
    EXPECT_NE(first.stderrText.find("Stopped between two frames; the port's settings are restored."),
              std::string::npos)
        << first.stderrText;
    EXPECT_NE(first.stderrText.find("Run the same command again"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + lockName));
    termios after{};
    {
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        tcgetattr(fd, &after);
        close(fd);
    }
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), B4800);

    // A new run after the stop redoes the whole update and leaves the full image in flash.
    const Outcome third = RunCommand(UpdateArguments({"--baud", "19200"}));
    receiver->Stop();
    EXPECT_EQ(third.exitCode, 0) << third.err;
    ExpectFlashHolds(image, 123, "run after the stop");
    EXPECT_EQ(ReadFile(firmware), image);
}

TEST_F(RcvUpdateCommand, LockFileOfAnEndedRunIsTakenOver) {
    BareLine line;
    WriteFile(firmware, rcvtest::MakeFirmware("PXA1", "RK2", "123", 500));
    // A child that exits at once and is reaped leaves a process id belonging to no running
    // process.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    std::string lockName = "LCK.." + line.path.substr(std::strlen("/dev/"));
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%10d\n", static_cast<int>(ended));
    WriteFile(dir + "/" + lockName, rcvtest::ToBytes(pidText));
    // Mode 3 reaches the library only once the port is held; the library refuses it before any transfer.
    const Outcome outcome = RunCommand({"--port", line.path, "--mode", "3", firmware});
    // Exit code 5 is reached only after the port has been taken, which proves the stale lock did
    // not block the run. The lock's absence afterwards shows it was released.
    EXPECT_EQ(outcome.exitCode, 5) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + lockName));
}

// Each fault of the emulator, and receivers the file is not for.
struct FaultRow {
    const char* name;
    std::vector<std::string> receiver;
    int exitCode;
    const char* message;
};

// Combines the per-test directory and helpers with one FaultRow per instantiated test.
class RcvUpdateFault : public RcvUpdateCommand, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(RcvUpdateFault, EndsWithItsResult) {
    const FaultRow& row = GetParam();
    const Bytes image = rcvtest::MakeFirmware("PXA1", "RK2", "123", 3000);
    WriteFile(firmware, image);
    auto receiver = StartReceiver(row.receiver);
    const auto start = Clock::now();
    const Outcome outcome = RunCommand(UpdateArguments({"--baud", "19200"}));
    receiver->Stop();
    std::string message = row.message;
    // "FW" and "LINK" in a row's message are placeholders for this test's firmware path and link
    // path, which are known only at run time.
    for (const auto& [token, text] : {std::pair<std::string, std::string>{"FW", firmware}, {"LINK", link}}) {
        if (const size_t at = message.find(token); at != std::string::npos)
            message.replace(at, token.size(), text);
    }
    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err;
    EXPECT_NE(outcome.err.find(message), std::string::npos) << message << "\n" << outcome.err;
    // A fault that leaves the line silent must still end before kHangLimit.
    EXPECT_LT(Clock::now() - start, kHangLimit);
    EXPECT_EQ(ReadFile(firmware), image);
    if (row.exitCode == 0) ExpectFlashHolds(image, 123, row.name);
}

// Each test takes its name from the row's name field, for example EndsWithItsResult/Noise.
INSTANTIATE_TEST_SUITE_P(
    Faults, RcvUpdateFault,
    ::testing::Values(
        FaultRow{"Noise", {"--fault-noise"}, 0, "Firmware Update succeed!"},
        FaultRow{"ForeignFrames", {"--fault-wrong-type"}, 0, "Firmware Update succeed!"},
        FaultRow{"TwoResends", {"--fault-resend", "2"}, 0, "Firmware Update succeed!"},
        FaultRow{"ElevenResends", {"--fault-resend", "11"}, 4, "Failure during update! the receiver refused"},
        FaultRow{
            "SilentBootLoader", {"--fault-silent"}, 4, "the receiver stopped answering (10 s of silence)"},
        FaultRow{"SilentMidTransfer",
                 {"--fault-silent-after", "4"},
                 4,
                 "the receiver stopped answering (10 s of silence)"},
        FaultRow{"AnotherReceiverType",
                 {"--type", "TM3"},
                 4,
                 "Failure during update! "
                 "FW is for RK2 receivers; the receiver on LINK is TM3."},
        FaultRow{"UnknownReceiverType",
                 {"--type", "XYZ"},
                 3,
                 "Failure to establish communications! the receiver reports type XYZ"}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
