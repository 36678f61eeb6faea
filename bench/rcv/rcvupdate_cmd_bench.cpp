// kvrim-rcvupdate end to end: the command, the library it links and the line to kvrim-rcvsim at 115200 baud
// in real time, a 256 KiB firmware. The command's own progress lines (one per ten percent, as it writes them
// when its output is no terminal) are timed as they arrive; the transfer from the first data frame to the
// receiver's end is set against the stop-and-wait limit of the line.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/rcv/line_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProgressLine {
    Clock::time_point time;
    std::string text;
};

// Runs the command and times every line of its standard error; the exit code, or -1.
int RunTimed(const std::vector<std::string>& arguments, std::vector<ProgressLine>& lines) {
    int err[2];
    if (pipe(err) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err[1]);
    std::string pending;
    char buffer[4096];
    for (ssize_t count; (count = read(err[0], buffer, sizeof buffer)) > 0;) {
        const auto now = Clock::now();
        pending.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines.push_back({now, pending.substr(0, end)});
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stream bytes a "sending  NN %  SENT/TOTAL bytes" line reports; -1 for other lines.
long SentBytes(const std::string& line) {
    if (line.rfind("sending ", 0) != 0) return -1;
    const size_t bytes = line.find(" bytes");
    const size_t slash = line.rfind('/', bytes);
    const size_t start = line.rfind(' ', slash);
    if (bytes == std::string::npos || slash == std::string::npos || start == std::string::npos) return -1;
    return std::strtol(line.c_str() + start + 1, nullptr, 10);
}

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

int main() {
    char pattern[] = "/tmp/kvrim-bench-rcvupdate-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    const std::string link = dir + "/ttyRCV";
    const std::string flashOut = dir + "/flash.bin";
    const std::string path = dir + "/fw.bin";
    setenv("KVRIM_LOCK_DIR", dir.c_str(), 1);
    const std::vector<uint8_t> firmware = Firmware();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<long>(firmware.size()));
    const pid_t receiver = StartReceiver(link, flashOut);

    std::vector<ProgressLine> lines;
    const auto start = Clock::now();
    const int result =
        RunTimed({KVRIM_BIN_DIR "/kvrim-rcvupdate", "--port", link, "--baud", "115200", path}, lines);
    const auto end = Clock::now();
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);
    std::ifstream in(flashOut, std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(dir);
    const bool flashRight = flash.size() == firmware.size() + kInfoBytes &&
                            std::equal(firmware.begin(), firmware.end(), flash.begin() + kInfoBytes);
    if (result != 0 || !flashRight) {
        std::printf("update failed: exit code %d, flash image %s\n", result, flashRight ? "right" : "wrong");
        return 1;
    }

    // Progress points: (time, stream bytes sent); the first comes with the first data frame, the last with
    // the receiver's end.
    std::vector<std::pair<Clock::time_point, long>> points;
    Clock::time_point finished{};
    for (const auto& line : lines) {
        if (const long sent = SentBytes(line.text); sent >= 0) points.emplace_back(line.time, sent);
        if (line.text.rfind("receiver finished", 0) == 0) finished = line.time;
    }
    if (points.size() < 3 || finished == Clock::time_point{}) {
        std::printf("the command's progress lines were not found\n");
        return 1;
    }
    const size_t stream = firmware.size() + kInfoBytes;
    const double transfer = Seconds(finished - points.front().first);
    const double limit = StopAndWaitSeconds(stream);
    std::printf(
        "kvrim-rcvupdate: firmware %zu bytes at %u baud, whole run %.2f s (search, boot loader, closing "
        "pause included)\n",
        firmware.size(), kRate, Seconds(end - start));
    std::printf(
        "transfer %.2f s from the first data frame to the receiver's end, stop-and-wait limit %.2f s: "
        "%.1f %% of the limit\n",
        transfer, limit, 100.0 * limit / transfer);
    std::vector<double> shares;
    for (size_t i = 1; i < points.size(); ++i) {
        const double frames = static_cast<double>(points[i].second - points[i - 1].second) / kPayloadPerFrame;
        const double span = Seconds(points[i].first - points[i - 1].first);
        if (frames > 0 && span > 0) shares.push_back(frames * FrameCycleSeconds() / span);
    }
    std::sort(shares.begin(), shares.end());
    if (!shares.empty()) {
        std::printf("median ten-percent stretch %.1f %% of the limit (stalls of a busy machine left out)\n",
                    100.0 * shares[shares.size() / 2]);
    }
    return 0;
}
