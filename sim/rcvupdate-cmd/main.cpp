// kvrim-rcvupdate: updates the firmware of a Z40/Z41 GNSS receiver on a serial device of this PC with the
// receiver update library as it is built, the way the terminal's update program drives it; also asks a
// receiver for its type and firmware version, and checks a firmware file without a receiver.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/host.h"
#include "platform/text.h"
#include "rcvtool/receiver_port.h"
#include "rcvtool/tool_state.h"
#include "rcvtool/tool_texts.h"
#include "rcvtool/update_log.h"
#include "rcvupdate/boot_transfer.h"
#include "rcvupdate/byte_source.h"
#include "rcvupdate/firmware_image.h"
#include "rcvupdate/receiver_commands.h"
#include "rcvupdate/serial_link.h"
#include "rcvupdate/vexa_update.h"
#include "sim/help/program_help.h"
#include "sim/rcvupdate-cmd/library_terminal.h"
#include "sim/rcvupdate-cmd/line_watch.h"
#include "sim/rcvupdate-cmd/port_claim.h"
#include "sim/rcvupdate-cmd/progress_view.h"

namespace rcvupdate_cmd {
namespace {

constexpr char kLibraryVersion[] = "receiver update library of Z40/Z41 Update Tool 1.03";
constexpr char kUsage[] =
    "usage: kvrim-rcvupdate --port DEVICE [--baud auto|RATE] [--mode N] [options] FIRMWARE.bin\n"
    "       kvrim-rcvupdate --port DEVICE [--baud auto|RATE] --query\n"
    "       kvrim-rcvupdate --scan FIRMWARE.bin\n"
    "Updates the firmware of a Z40/Z41 GNSS receiver on a serial device with the receiver update library.\n"
    "  --port DEVICE     the receiver's serial device (/dev/ttyUSB0, /dev/ttyS0, ...), held alone for the "
    "run\n"
    "  --baud auto|RATE  the receiver's current rate; auto (default) tries 19200, 115200, 57600, 9600, "
    "38400,\n"
    "                    14400 up to 16 times. Rates: 110 300 600 1200 2400 4800 9600 14400 19200 38400\n"
    "                    56000 57600 115200 128000 256000 (a pseudo-terminal runs only the standard ones)\n"
    "  --mode N          1 (default): the platform's first flash address; 2: its second\n"
    "  --query           print the receiver's type letters and firmware version, one 'key: value' a line\n"
    "  --scan FILE       print what the update finds in a firmware file (no port is opened)\n"
    "  --quiet           no progress, only errors\n"
    "  --verbose         every command, answer and frame on the line, and the library's debug lines\n"
    "  --log FILE        append the run's protocol lines, as the update program writes them, in UTF-8\n"
    "  --time-scale X    run the library's clock X times as long (for tests)\n"
    "  -h, --help        this text;  --version  the program's version\n"
    "Progress goes to standard error: one redrawn line on a terminal, else a line per stage and per 10 %.\n"
    "Ctrl-C stops between two frames, restores the port's settings and tells how to go on.\n"
    "Exit codes:\n"
    "  0   the firmware was transferred and the receiver ended the update\n"
    "  1   the update library could not open the firmware file\n"
    "  2   the update library could not configure the port\n"
    "  3   no receiver answered, or it is of a type the update does not know\n"
    "  4   the firmware file was rejected (not firmware, empty, for another receiver type) or the\n"
    "      transfer failed (receiver silent for 10 s, too many resends)\n"
    "  5   --mode is neither 1 nor 2\n"
    "  64  bad command line\n"
    "  66  the firmware file cannot be read\n"
    "  74  the port cannot be opened (no such device, not a terminal, no permission, in use)\n"
    "  130 stopped by Ctrl-C\n";

constexpr int kExitBadCommandLine = 64;
constexpr int kExitFileUnreadable = 66;
constexpr int kExitPortUnavailable = 74;
constexpr int kExitInterrupted = 130;
// Progress stages that FailureDetail uses to tell a type mismatch and a silent receiver apart from
// other transfer failures.
constexpr int kStageRejected = 2;
constexpr int kStageSilent = 6;
// The query link opens at this rate before Connect or SearchBaud moves it.
constexpr uint32_t kOpenRate = 19200;
constexpr uint32_t kConnectTimeoutMs = 10000;
// The progress total counts this block on top of the file's size, to match the data-frame byte
// counts that LineWatch adds up.
constexpr uint64_t kInfoBlockBytes = 16;

struct Options {
    std::string port;
    // Passed unchanged to the library, where 0 makes it search for the rate.
    uint32_t baud = 0;  // 0: search
    int mode = 1;
    std::string firmware;
    bool query = false;
    std::string scanFile;
    bool quiet = false;
    bool verbose = false;
    std::string logFile;
    double timeScale = 1.0;
};

// Written by the signal handler and polled by LineWatch::BeforeTransfer through the lambda given
// in OpenPort; volatile sig_atomic_t makes the handler's write visible there.
volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int /*signal*/) {
    // _exit is async-signal-safe, unlike exit, and skips all destructors and buffered output.
    if (stopRequested) _exit(kExitInterrupted);  // a second Ctrl-C does not wait for the next frame
    stopRequested = 1;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SIGHUP is caught too, so a closed terminal also stops between frames instead of killing the
    // run mid-frame.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Returns false every time, so a parser can write return Refuse(...) in one step.
bool Refuse(const std::string& problem) {
    std::fprintf(stderr, "kvrim-rcvupdate: %s\nTry 'kvrim-rcvupdate --help'.\n", problem.c_str());
    return false;
}

// errno is reset so that an overflow (ERANGE) from strtol is seen; an empty text or trailing
// characters fail, so "19200x" is refused.
bool Number(const std::string& text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && errno == 0 && *end == '\0';
}

// False (with the reason said) for a command line that does not make one of the three runs.
bool ParseOptions(int argc, char** argv, Options& options, int& early) {
    // -1 means go on to a run; 0 means help or version was printed and main exits with it.
    early = -1;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        const bool valued = option == "--port" || option == "--baud" || option == "--mode" ||
                            option == "--scan" || option == "--log" || option == "--time-scale";
        // Any long option is split at its first '=', even one that takes no value, whose value is
        // then ignored: "--quiet=no" acts as --quiet.
        if (const size_t equals = option.find('=');
            option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        } else if (valued) {
            if (i + 1 >= argc) return Refuse(option + " needs a value");
            value = argv[++i];
        }
        long number = 0;
        // Help and version return at once, so later options and the final checks are skipped.
        if (option == "-h" || option == "--help") {
            std::fputs(kUsage, stdout);
            early = 0;
            return true;
        } else if (option == "--version") {
            std::printf("kvrim-rcvupdate %s (%s)\n", std::string(kvsim::ProjectVersion()).c_str(),
                        kLibraryVersion);
            early = 0;
            return true;
        } else if (option == "--port") {
            options.port = value;
        } else if (option == "--baud") {
            if (value == "auto") {
                options.baud = 0;
            } else if (!Number(value, number) || number <= 0 ||
                       !rcvupdate::IsAcceptedRate(static_cast<uint32_t>(number))) {
                return Refuse("--baud " + value + ": not a rate the receiver runs (see --help)");
            } else {
                options.baud = static_cast<uint32_t>(number);
            }
        } else if (option == "--mode") {
            // The range only keeps the cast to int exact; whether the mode is 1 or 2 is left to
            // the library, which answers kVexaBadMode.
            if (!Number(value, number) || number < -1000 || number > 1000)
                return Refuse("--mode " + value + ": not a number");
            options.mode = static_cast<int>(number);
        } else if (option == "--scan") {
            options.scanFile = value;
        } else if (option == "--log") {
            options.logFile = value;
        } else if (option == "--time-scale") {
            char* end = nullptr;
            options.timeScale = std::strtod(value.c_str(), &end);
            // !(x > 0) also refuses NaN, which fails every comparison.
            if (value.empty() || *end != '\0' || !(options.timeScale > 0))
                return Refuse("--time-scale " + value + ": not a positive number");
        } else if (option == "--query") {
            options.query = true;
        } else if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (option.size() > 1 && option[0] == '-') {
            return Refuse("unknown option " + option);
        } else if (options.firmware.empty()) {
            options.firmware = option;
        } else {
            return Refuse("one firmware file only (" + options.firmware + ", " + option + ")");
        }
    }
    // A scan ignores the port checks below; it only has to exclude the port, the query and a
    // firmware file.
    if (!options.scanFile.empty()) {
        if (!options.port.empty() || options.query || !options.firmware.empty())
            return Refuse("--scan takes a file and no port");
        return true;
    }
    if (options.port.empty()) return Refuse("--port DEVICE is missing");
    if (options.query && !options.firmware.empty()) return Refuse("--query takes no firmware file");
    if (!options.query && options.firmware.empty()) return Refuse("the firmware file is missing");
    return true;
}

// The protocol lines of a run, as the update program writes them, in UTF-8.
class ProtocolLog {
  public:
    // StopBetweenFrames ends with _exit and skips this close, which is why Write flushes after
    // every line.
    ~ProtocolLog() {
        if (file_) std::fclose(file_);
    }
    bool Open(const std::string& path) {
        if (path.empty()) return true;
        // Append mode lets several runs gather in one log file.
        file_ = std::fopen(path.c_str(), "ab");
        if (file_ == nullptr) return Refuse("--log " + path + ": " + std::strerror(errno));
        return true;
    }
    void Status(int code) { Write(rcvtool::kLogStatus, rcvtool::StatusText(code, nullptr)); }
    void Error(int code) { Write(rcvtool::kLogError, rcvtool::ErrorText(code)); }

  private:
    void Write(int kind, const ce::WString& text) {
        if (file_ == nullptr) return;
        std::fputs(ce::ToUtf8(rcvtool::LogLine(kind, text)).c_str(), file_);
        std::fflush(file_);
    }
    FILE* file_ = nullptr;
};

// What the update will find in a firmware file.
struct FirmwareFacts {
    rcvupdate::FirmwareImageInfo info;
    uint32_t size = 0;
    uint32_t crc = 0;
    std::string tag;
};

// 0 when the file is receiver firmware, else the exit code, the reason said.
int CheckFirmware(const std::string& path, LibraryTerminal& terminal, FirmwareFacts& facts,
                  ProgressView& view) {
    // open and fstat tell a missing file, a folder and an empty file apart before the library sees
    // the file; errno is saved before close can change it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    const int error = fd < 0 ? errno : 0;
    const bool stated = fd >= 0 && fstat(fd, &info) == 0;
    if (fd >= 0) close(fd);
    if (error != 0) {
        view.Say("kvrim-rcvupdate: cannot read " + path + ": " + std::strerror(error));
        return kExitFileUnreadable;
    }
    if (!stated || !S_ISREG(info.st_mode)) {
        view.Say("kvrim-rcvupdate: cannot read " + path + ": not a file");
        return kExitFileUnreadable;
    }
    if (info.st_size == 0) {
        view.Say("kvrim-rcvupdate: " + path + " is empty: it is no receiver firmware");
        // An empty file counts as rejected firmware, not as an unreadable file.
        return kVexaTransferFailed;
    }
    std::string problem;
    rcvupdate::FileByteSource source;
    // The link made here lasts for the whole run, so VexaFwUpdate later opens this same file
    // through kFirmwareTerminalPath.
    if (!terminal.ShowFirmware(path, problem) || !source.Open(kFirmwareTerminalPath)) {
        view.Say("kvrim-rcvupdate: " + (problem.empty() ? "cannot read " + path : problem));
        return kExitFileUnreadable;
    }
    if (!rcvupdate::ScanFirmware(source, facts.info)) {
        view.Say("kvrim-rcvupdate: " + path +
                 " is no receiver firmware (no platform tag, version marker or hardware marker the update "
                 "knows)");
        return kVexaTransferFailed;
    }
    facts.size = source.GetSize();
    source.Rewind();
    // Bytes 4 to 7 of the file become the platform tag; bytes 0 to 3 are read and dropped.
    for (int i = 0; i < 8; ++i) {
        uint8_t byte = 0;
        source.ReadByte(byte);
        if (i >= 4) facts.tag += static_cast<char>(byte);
    }
    // The tag read moved the position, so the source is rewound again and the CRC covers the file
    // from its first byte.
    source.Rewind();
    if (!rcvupdate::FirmwareCrc(source, facts.crc)) {
        view.Say("kvrim-rcvupdate: cannot read " + path + " to its end");
        return kExitFileUnreadable;
    }
    return 0;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string TypeOf(rcvupdate::ReceiverCode code) {
    const char* letters = rcvupdate::ReceiverLettersOf(code);
    return letters ? letters : "unknown";
}

int Scan(const Options& options) {
    ProgressView view(stderr, false, true);
    LibraryTerminal terminal;
    std::string problem;
    if (!terminal.Prepare(options.timeScale, problem)) {
        view.Say("kvrim-rcvupdate: " + problem);
        return kExitFileUnreadable;
    }
    FirmwareFacts facts;
    // Nothing goes to standard output unless every check passed; the facts then appear one 'key:
    // value' a line.
    if (const int code = CheckFirmware(options.scanFile, terminal, facts, view); code != 0) return code;
    std::printf("file: %s\n", options.scanFile.c_str());
    std::printf("platform: %s\n", facts.tag.c_str());
    std::printf("flash address mode 1: %s\n", Hex(facts.info.firstAddress).c_str());
    std::printf("flash address mode 2: %s\n", Hex(facts.info.secondAddress).c_str());
    std::printf("version: %s\n", facts.info.appVersionText.data());
    std::printf("hardware type: %s\n", TypeOf(facts.info.receiverCode).c_str());
    std::printf("receiver code: %d\n", facts.info.receiverCode);
    std::printf("hardware version: %s\n", facts.info.hardwareVersionText.data());
    std::printf("size: %u\n", facts.size);
    std::printf("crc: %s\n", Hex(facts.crc).c_str());
    return 0;
}

// Everything a run on a port holds; the stop between two frames ends the process from inside the library.
struct PortRun {
    // QUIET: no progress (the query shows only its answer, unless every line is asked for).
    PortRun(const Options& runOptions, bool quiet)
        : options(runOptions),
          view(stderr, isatty(STDERR_FILENO) == 1, quiet),
          watch(view, runOptions.verbose) {}

    // A reference: the Options passed in must outlive the run.
    const Options& options;
    ProgressView view;
    // Declared after view because its constructor takes view by reference, and members are built
    // in declaration order.
    LineWatch watch;
    LibraryTerminal terminal;
    PortClaim claim;
    ProtocolLog log;
    // The last stage reported to OnProgress; FailureDetail reads it to explain a transfer failure.
    int lastStage = 0;
};

// The library's callbacks carry no context, so they reach the run through this; OpenPort sets it
// and it is cleared after ClosePort.
PortRun* activeRun = nullptr;

void OnProgress(int stage, int /*percent*/) {
    if (activeRun == nullptr) return;
    activeRun->lastStage = stage;
    activeRun->view.Stage(stage);
}

void EchoDebug(std::string_view line) {
    if (activeRun != nullptr) activeRun->view.Say("debug: " + std::string(line));
}

// Ends the run between two frames: a boot loader in a session is told that it is over, the port gets its
// settings back and the user learns how to go on.
[[noreturn]] void StopBetweenFrames() {
    // Reached only from inside a library read or write, through LineWatch::BeforeTransfer, after
    // OpenPort has set activeRun.
    PortRun& run = *activeRun;
    ce::host::SetSerialObserver(nullptr);
    const bool bootLoader = run.watch.InBootLoader();
    if (bootLoader) {
        // A finish frame goes out only while a boot-loader session is open, and tcdrain waits for
        // it to leave only when write took the whole frame, before Release gives the port its
        // settings back.
        const rcvupdate::CommandFrameBytes finish = rcvupdate::CommandFrame(rcvupdate::kFinishCommand, 0);
        if (write(run.claim.fd(), finish.data(), finish.size()) == static_cast<ssize_t>(finish.size()))
            tcdrain(run.claim.fd());
    }
    // _exit below skips destructors, so the port, the state folder and the log's abort line are
    // handled here by hand.
    run.claim.Release();
    run.terminal.Remove();
    run.log.Error(rcvtool::kErrorAborted);
    run.view.Done();
    run.view.Say(
        run.options.query ? "Stopped; the port's settings are restored."
        : bootLoader
            ? "Stopped between two frames; the port's settings are restored. The receiver's boot loader "
              "was told the update is over; its firmware is incomplete. Run the same command again: a "
              "new run starts the boot loader afresh (if the receiver does not answer, switch it off "
              "and on first)."
            : "Stopped before the firmware transfer began; the port's settings are restored and the "
              "receiver keeps its firmware. Run the same command again to update it.");
    _exit(kExitInterrupted);
}

// Opens the port for the run and hands it to the library; false with the exit code.
bool OpenPort(PortRun& run, int& exitCode) {
    std::string problem;
    // Claim holds the device alone for the run, per the usage text; any failure maps to exit code
    // 74.
    if (!run.claim.Claim(run.options.port, problem)) {
        run.view.Say("kvrim-rcvupdate: " + problem);
        exitCode = kExitPortUnavailable;
        return false;
    }
    // An explicit rate is tested against the driver before starting; with auto, the library's
    // search chooses the rates.
    if (run.options.baud != 0 && !run.claim.RunsAt(run.options.baud)) {
        run.view.Say("kvrim-rcvupdate: " + run.options.port + " cannot run " +
                     std::to_string(run.options.baud) +
                     " baud (its driver refuses the rate; a pseudo-terminal runs only the standard rates)");
        exitCode = kExitPortUnavailable;
        return false;
    }
    if (run.options.verbose && !run.claim.LockNote().empty()) run.view.Say(run.claim.LockNote());
    // activeRun is set before the observer goes on, so a stop at the very first transfer already
    // finds the run.
    activeRun = &run;
    run.watch.SetStop([] { return stopRequested != 0; }, StopBetweenFrames);
    ce::host::SetSerialObserver(&run.watch);
    if (run.options.verbose) ce::host::SetDebugEcho(EchoDebug);
    // From here on, the library reaches the claimed device as COM1.
    run.terminal.ProvidePort(run.claim.fd());
    return true;
}

void ClosePort(PortRun& run) {
    // Undoes OpenPort: observer, debug echo, COM1 mapping, then the device itself.
    ce::host::SetSerialObserver(nullptr);
    ce::host::SetDebugEcho(nullptr);
    run.terminal.ProvidePort(-1);
    run.claim.Release();
    run.view.Done();
}

std::string FailureDetail(const PortRun& run, const FirmwareFacts& facts, int result) {
    switch (result) {
        case kVexaFileError:
            return "the update library could not open " + run.options.firmware;
        case kVexaPortError:
            return "the update library could not configure " + run.options.port;
        case kVexaNoReceiver:
            // A type reply that did come but named a type the update does not know is reported
            // with its letters.
            if (!run.watch.ReceiverType().empty())
                return "the receiver reports type " + run.watch.ReceiverType() +
                       ", which the update does not know";
            return "no receiver answered on " + run.options.port +
                   (run.options.baud ? " at " + std::to_string(run.options.baud) + " baud"
                                     : " at any rate of the search");
        case kVexaTransferFailed:
            // The failing stage picks the cause: a rejection names both receiver types, silence
            // the 10 s timeout, and anything else counts as a refusal.
            if (run.lastStage == kStageRejected)
                return run.options.firmware + " is for " + TypeOf(facts.info.receiverCode) +
                       " receivers; the receiver on " + run.options.port + " is " +
                       (run.watch.ReceiverType().empty() ? "another type" : run.watch.ReceiverType());
            if (run.lastStage == kStageSilent) return "the receiver stopped answering (10 s of silence)";
            return "the receiver refused the firmware";
        case kVexaBadMode:
            return "--mode " + std::to_string(run.options.mode) + ": the update takes mode 1 or 2";
        default:
            return "the update library gave result " + std::to_string(result);
    }
}

int Update(const Options& options) {
    PortRun run(options, options.quiet);
    // A log file that cannot be opened counts as a bad command line (64).
    if (!run.log.Open(options.logFile)) return kExitBadCommandLine;
    run.log.Status(rcvtool::kStatusStart);
    int exitCode = 0;
    FirmwareFacts facts;
    std::string problem;
    if (!run.terminal.Prepare(options.timeScale, problem)) {
        run.view.Say("kvrim-rcvupdate: " + problem);
        return kExitFileUnreadable;
    }
    if (const int code = CheckFirmware(options.firmware, run.terminal, facts, run.view); code != 0) {
        // A rejected file is logged as an error during the update and an unreadable one as a
        // file-open error; both are followed by the abort line.
        run.log.Error(code == kVexaTransferFailed ? rcvtool::kErrorDuringUpdate : rcvtool::kErrorFileOpen);
        run.log.Error(rcvtool::kErrorAborted);
        return code;
    }
    // Checked before the port is opened, so firmware for an unknown receiver type never touches
    // the receiver.
    if (facts.info.receiverCode == rcvupdate::kUnknownReceiver) {
        run.view.Say("kvrim-rcvupdate: " + options.firmware +
                     " is for a receiver type the update does not know");
        run.log.Error(rcvtool::kErrorDuringUpdate);
        run.log.Error(rcvtool::kErrorAborted);
        return kVexaTransferFailed;
    }
    if (!OpenPort(run, exitCode)) {
        run.log.Error(rcvtool::kErrorPortOpen);
        run.log.Error(rcvtool::kErrorAborted);
        return exitCode;
    }
    run.watch.SetStreamLength(facts.size + kInfoBlockBytes);
    run.log.Status(rcvtool::kStatusUpdateStarts);
    const int result =
        VexaFwUpdate(kPortNumber, options.baud, kFirmwareTerminalPath, options.mode, OnProgress);
    // The port is closed and activeRun cleared before the result is handled, so no later callback
    // reaches the run.
    ClosePort(run);
    activeRun = nullptr;
    if (result == kVexaSuccess) {
        run.log.Status(rcvtool::kStatusUpdateSucceeded);
        if (!options.quiet)
            run.view.Say(ce::ToUtf8(rcvtool::StatusText(rcvtool::kStatusUpdateSucceeded, nullptr)) + " " +
                         options.firmware + " (version " + facts.info.appVersionText.data() +
                         ") is in the receiver.");
        return kVexaSuccess;
    }
    // The library's result maps to the update program's error text, the detail is appended, and
    // the result itself becomes the exit code.
    const int error = rcvtool::ErrorOfResult(result);
    run.log.Error(error);
    run.log.Error(rcvtool::kErrorAborted);
    run.view.Say(ce::ToUtf8(rcvtool::ErrorText(error)) + " " + FailureDetail(run, facts, result) + ".");
    run.view.Say(ce::ToUtf8(rcvtool::ErrorText(rcvtool::kErrorAborted)));
    return result;
}

int Query(const Options& options) {
    // Quiet unless --verbose, so a query normally shows only its answer.
    PortRun run(options, options.quiet || !options.verbose);
    int exitCode = 0;
    std::string problem;
    if (!run.terminal.Prepare(options.timeScale, problem)) {
        run.view.Say("kvrim-rcvupdate: " + problem);
        return kExitPortUnavailable;
    }
    if (!OpenPort(run, exitCode)) return exitCode;
    rcvupdate::ComPort link;
    // COM1 opens at 19200; Connect then moves it to the given rate within 10 s, or SearchBaud
    // tries its list of rates.
    if (link.Open(ce::Format(u"COM%u:", kPortNumber), kOpenRate) != rcvupdate::kLinkOk) {
        ClosePort(run);
        run.view.Say("kvrim-rcvupdate: the port could not be configured");
        return kVexaPortError;
    }
    const bool connected = options.baud ? rcvupdate::Connect(link, options.baud, kConnectTimeoutMs)
                                        : rcvupdate::SearchBaud(link);
    rcvupdate::TypeLetters letters{};
    const bool typed = connected && rcvupdate::QueryTypeLetters(link, letters);
    // The rate the link ended at is read before Close and reused by ReceiverPort, which opens COM1
    // afresh only after the link has let go of it.
    const uint32_t rate = link.GetBaud();
    link.Close();
    std::string version;
    int versionResult = rcvtool::kQueryNoReply;
    if (typed) {
        rcvtool::ReceiverPort port;
        if (port.Open(static_cast<int>(kPortNumber), rate) == rcvtool::kQueryOk)
            versionResult = port.QueryFirmwareVersion(version);
    }
    ClosePort(run);
    activeRun = nullptr;
    // Not typed covers both cases: no connection, or a connection without a type reply.
    if (!typed) {
        run.view.Say("kvrim-rcvupdate: " + ce::ToUtf8(rcvtool::ErrorText(rcvtool::kErrorNoCommunication)) +
                     (connected ? " The receiver did not tell its type."
                                : " No receiver answered on " + options.port + "."));
        return kVexaNoReceiver;
    }
    // The answer is printed even when the version query failed, with an empty version, and the
    // exit code then reports no receiver.
    std::printf("port: %s\n", options.port.c_str());
    std::printf("baud: %u\n", rate);
    std::printf("type: %s\n", Escaped(letters.data(), letters.size()).c_str());
    std::printf("receiver code: %d\n", rcvupdate::ReceiverCodeOf(letters.data()));
    std::printf("firmware version: %s\n", version.c_str());
    // Standard output is flushed before any message goes to standard error, so the two keep their
    // order when they are merged.
    std::fflush(stdout);
    if (versionResult != rcvtool::kQueryOk) {
        run.view.Say("kvrim-rcvupdate: the receiver did not tell its firmware version");
        return kVexaNoReceiver;
    }
    return kVexaSuccess;
}

}  // namespace
}  // namespace rcvupdate_cmd

int main(int argc, char** argv) {
    using namespace rcvupdate_cmd;
    Options options;
    int early = -1;
    if (!ParseOptions(argc, argv, options, early)) return kExitBadCommandLine;
    if (early >= 0) return early;
    // Signal handlers go in only after parsing, so help, version and a bad command line end
    // without them.
    CatchStopSignals();
    if (!options.scanFile.empty()) return Scan(options);
    return options.query ? Query(options) : Update(options);
}
