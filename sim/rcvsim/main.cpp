// kvrim-rcvsim: a GNSS receiver on a pseudo-terminal. The line is paced at the rate in use (10 bits a byte);
// bytes sent at another rate than the receiver's arrive as garbage, as on a real line.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/frontend/option_values.h"
#include "sim/help/program_help.h"
#include "sim/rcvsim/receiver_model.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int /*signal*/) { stopRequested = 1; }

struct Settings {
    std::string link;
    std::string flashOut;
    double idleExitSeconds = 0;  // 0: never
    double timeScale = 1.0;      // line and greeting times run this many times as long
    rcvsim::ReceiverOptions receiver;
};

constexpr char kUsage[] =
    "usage: kvrim-rcvsim --link PATH --type LETTERS --version TEXT [--baud RATE] [--flash-out FILE]\n"
    "                    [--idle-exit SECONDS] [--time-scale X]\n"
    "                    [--fault-silent] [--fault-resend N] [--fault-silent-after N] [--fault-noise]\n"
    "                    [--fault-wrong-type]\n"
    "Emulates a Z40/Z41 GNSS receiver in command mode and in its boot loader on a pseudo-terminal.\n"
    "  --link            the path where the pseudo-terminal's device is linked (removed at the end)\n"
    "  --type            what $JT reports (first three letters: the hardware type); default RK2\n"
    "  --version         field 7 of the $JI reply; after an update, the version inside the new firmware\n"
    "  --baud            command-mode rate at start; default 19200\n"
    "  --flash-out       the info block and firmware received, at their addresses from the base address\n"
    "  --idle-exit       end after this many seconds without input\n"
    "  --time-scale      line and greeting times run X times as long (default KVRIM_TIME_SCALE, else 1)\n"
    "  --fault-silent    the boot loader never answers\n"
    "  --fault-resend N  every data frame is refused N times before it is taken\n"
    "  --fault-silent-after N  the boot loader falls silent after taking N data frames\n"
    "  --fault-noise     position output and stray bytes before every answer\n"
    "  --fault-wrong-type  a frame of an unknown type before every boot-loader answer\n"
    "  -h, --help        prints this text\n"
    "  --version         alone: prints the program's version\n"
    "Exit codes: 0 stopped or idle; 1 no pseudo-terminal; 2 a wrong command line.\n";

// The highest line rate and refusal count that a test of the update can mean.
constexpr long long kMaxRate = 4000000;
constexpr long long kMaxRefusals = 1000;

// Reads the command line; the complaint when it can't be used.
std::string ParseArguments(int argc, char** argv, Settings& settings) {
    std::string complaint;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--fault-silent") {
            settings.receiver.silentBootLoader = true;
        } else if (option == "--fault-noise") {
            settings.receiver.noise = true;
        } else if (option == "--fault-wrong-type") {
            settings.receiver.foreignFrames = true;
        } else if (!hasValue) {
            return "unknown option or missing value: " + option;
        } else if (option == "--link") {
            settings.link = argv[++i];
        } else if (option == "--type") {
            settings.receiver.type = argv[++i];
        } else if (option == "--version") {
            settings.receiver.version = argv[++i];
        } else if (option == "--baud") {
            auto rate = kvsim::ReadInteger(option, argv[++i], 1, kMaxRate, complaint);
            if (!rate) return complaint;
            settings.receiver.rate = static_cast<uint32_t>(*rate);
        } else if (option == "--flash-out") {
            settings.flashOut = argv[++i];
        } else if (option == "--idle-exit") {
            auto seconds =
                kvsim::ReadNumber(option, argv[++i], 0.001, kvsim::kMaxSimulatedMs / 1000, complaint);
            if (!seconds) return complaint;
            settings.idleExitSeconds = *seconds;
        } else if (option == "--time-scale") {
            auto scale = kvsim::ReadTimeScale(option, argv[++i], complaint);
            if (!scale) return complaint;
            settings.timeScale = *scale;
        } else if (option == "--fault-resend") {
            auto refusals = kvsim::ReadInteger(option, argv[++i], 0, kMaxRefusals, complaint);
            if (!refusals) return complaint;
            settings.receiver.refusalsPerFrame = static_cast<int>(*refusals);
        } else if (option == "--fault-silent-after") {
            auto frames = kvsim::ReadInteger(option, argv[++i], 0, INT_MAX, complaint);
            if (!frames) return complaint;
            settings.receiver.silentAfterFrames = static_cast<int>(*frames);
        } else {
            return "unknown option " + option;
        }
    }
    return settings.link.empty() ? "--link PATH is missing" : "";
}

// Only a link that an earlier emulator left behind (to a pseudo-terminal) may be replaced; anything else at
// PATH belongs to someone else.
std::string LinkProblem(const std::string& link) {
    struct stat info {};
    if (lstat(link.c_str(), &info) != 0) return "";
    char target[PATH_MAX] = {};
    ssize_t length = S_ISLNK(info.st_mode) ? readlink(link.c_str(), target, sizeof target - 1) : -1;
    if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind("/dev/pts/", 0) == 0) return "";
    return "--link " + link + " exists and is not a link to a pseudo-terminal; it is left alone";
}

struct RateSpeed {
    uint32_t rate;
    speed_t speed;
};
constexpr RateSpeed kSpeeds[] = {{110, B110},     {300, B300},     {600, B600},       {1200, B1200},
                                 {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
                                 {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

// The rate the host set on its end of the line.
uint32_t HostRate(int master) {
    termios line{};
    if (tcgetattr(master, &line) != 0) return 0;
    const speed_t speed = cfgetospeed(&line);
    for (const auto& entry : kSpeeds) {
        if (entry.speed == speed) return entry.rate;
    }
    return 0;
}

Clock::duration LineTime(size_t bytes, uint32_t rate, double timeScale) {
    const double seconds =
        static_cast<double>(bytes) * 10.0 / static_cast<double>(rate ? rate : 9600) * timeScale;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// What a byte sent at the wrong rate looks like at the other end: framing errors, mostly high bits.
void Garble(std::vector<uint8_t>& bytes) {
    static constexpr uint8_t kGarbage[] = {0x00, 0x80, 0xF8, 0xFE, 0xE0, 0xFF};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = kGarbage[(i + bytes[i]) % sizeof kGarbage];
}

void WriteAll(int master, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = write(master, bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd entry{master, POLLOUT, 0};
        if (poll(&entry, 1, 200) <= 0) return;  // nobody reads the line: the rest is lost, as on a wire
    }
}

void WriteFlash(const Settings& settings, const rcvsim::ReceiverModel& model) {
    if (settings.flashOut.empty()) return;
    FILE* file = std::fopen(settings.flashOut.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "kvrim-rcvsim: cannot write %s\n", settings.flashOut.c_str());
        return;
    }
    const auto& flash = model.Flash();
    if (!flash.empty()) std::fwrite(flash.data(), 1, flash.size(), file);
    std::fclose(file);
}

int OpenLine(const Settings& settings, int& slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    const char* device = ptsname(master);
    if (device == nullptr) return -1;
    // Holding the device open keeps the line up while no host has it open.
    slave = open(device, O_RDWR | O_NOCTTY);
    if (slave < 0) return -1;
    termios line{};
    tcgetattr(slave, &line);
    cfmakeraw(&line);
    for (const auto& entry : kSpeeds) {
        if (entry.rate == settings.receiver.rate) {
            cfsetispeed(&line, entry.speed);
            cfsetospeed(&line, entry.speed);
        }
    }
    tcsetattr(slave, TCSANOW, &line);
    // Made beside PATH and renamed over it, so that only a link replaces a link.
    const std::string fresh = settings.link + "." + std::to_string(getpid()) + ".new";
    unlink(fresh.c_str());
    if (symlink(device, fresh.c_str()) != 0 || rename(fresh.c_str(), settings.link.c_str()) != 0) {
        unlink(fresh.c_str());
        std::fprintf(stderr, "kvrim-rcvsim: cannot link %s\n", settings.link.c_str());
        return -1;
    }
    std::printf("kvrim-rcvsim: receiver %s on %s (%s)\n", settings.receiver.type.c_str(),
                settings.link.c_str(), device);
    std::fflush(stdout);
    return master;
}

void Run(const Settings& settings, int master) {
    rcvsim::ReceiverModel model(settings.receiver);
    uint32_t previousRate = HostRate(master);
    auto lastInput = Clock::now();
    auto lastIdle = Clock::now();
    auto inboundEnd = Clock::now();
    auto outboundEnd = Clock::now();
    size_t logShown = 0;
    int sessionsWritten = 0;
    std::vector<uint8_t> buffer(4096);
    while (!stopRequested) {
        pollfd entry{master, POLLIN, 0};
        poll(&entry, 1, 2);
        const uint32_t rate = HostRate(master);
        const ssize_t count = read(master, buffer.data(), buffer.size());
        const auto now = Clock::now();
        if (count > 0) {
            // The host may have changed its rate since it wrote; either rate counts as the one it wrote at.
            const bool heard = rate == model.Rate() || previousRate == model.Rate();
            // The answer is worked out at once but cannot start before the last byte has come in.
            inboundEnd =
                std::max(inboundEnd, now) + LineTime(static_cast<size_t>(count), rate, settings.timeScale);
            model.Receive(buffer.data(), static_cast<size_t>(count), heard);
            lastInput = lastIdle = Clock::now();
        } else {
            const double idleMs = std::chrono::duration<double, std::milli>(now - lastIdle).count();
            const auto simulatedMs = static_cast<uint32_t>(idleMs / settings.timeScale);
            if (simulatedMs > 0) {
                model.Idle(simulatedMs);
                lastIdle = now;
            }
        }
        previousRate = rate;
        for (auto& output : model.TakeOutput()) {
            outboundEnd = std::max({outboundEnd, inboundEnd, Clock::now()}) +
                          LineTime(output.bytes.size(), output.rate, settings.timeScale);
            std::this_thread::sleep_until(outboundEnd);
            // The host hears the answer at the rate it has when the answer arrives, not when it was worked
            // out.
            if (output.rate != HostRate(master)) Garble(output.bytes);
            WriteAll(master, output.bytes);
        }
        for (; logShown < model.Log().size(); ++logShown) std::printf("%s\n", model.Log()[logShown].c_str());
        std::fflush(stdout);
        if (model.Sessions() != sessionsWritten) {
            sessionsWritten = model.Sessions();
            WriteFlash(settings, model);
        }
        if (settings.idleExitSeconds > 0 &&
            std::chrono::duration<double>(Clock::now() - lastInput).count() > settings.idleExitSeconds) {
            break;
        }
    }
    WriteFlash(settings, model);
}

}  // namespace

int main(int argc, char** argv) {
    if (auto answered =
            kvsim::AnswerHelpOrVersion(argc, argv, "kvrim-rcvsim", kUsage, kvsim::VersionOption::Last))
        return *answered;
    Settings settings;
    // The terminal's time scale applies unless the command line gives one of its own; one that the
    // terminal's clock would not take is passed over as the clock does.
    if (const char* scale = std::getenv("KVRIM_TIME_SCALE"); scale && *scale) {
        std::string ignored;
        if (auto fromTerminal = kvsim::ReadTimeScale("KVRIM_TIME_SCALE", scale, ignored))
            settings.timeScale = *fromTerminal;
    }
    std::string complaint = ParseArguments(argc, argv, settings);
    if (complaint.empty()) complaint = LinkProblem(settings.link);
    if (!complaint.empty()) {
        std::fprintf(stderr, "kvrim-rcvsim: %s\n%s", complaint.c_str(), kUsage);
        return 2;
    }
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    int slave = -1;
    const int master = OpenLine(settings, slave);
    if (master < 0) {
        std::fprintf(stderr, "kvrim-rcvsim: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    Run(settings, master);
    unlink(settings.link.c_str());
    close(slave);
    close(master);
    return 0;
}
