// Firmware transfer rate: 256 KiB through kvrim-rcvsim pacing its line at 115200 baud, in real time.
// The boot loader acknowledges every frame before the next one may go, so the line cannot carry more than
// the frames and their acknowledgements; the figure is the share of that limit that the update reaches.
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
#include <thread>
#include <vector>

#include "bench/rcv/line_limit.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "rcvupdate/vexa_update.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFramesPerReport = 5;

Clock::time_point transferStart;
Clock::time_point transferEnd;
bool started = false;
std::vector<Clock::time_point> frameReports;  // every fifth handled boot-loader message

void Progress(int stage, int) {
    if (stage == 4 && !started) {
        started = true;
        transferStart = Clock::now();
    }
    if (stage == 5 && started) frameReports.push_back(Clock::now());
    if (stage == 7) transferEnd = Clock::now();
}

// The typical time of five frame cycles: a busy machine stalls a few cycles for long, which the median leaves
// out.
double MedianFiveCycles() {
    std::vector<double> spans;
    for (size_t i = 2; i < frameReports.size(); ++i)
        spans.push_back(std::chrono::duration<double>(frameReports[i] - frameReports[i - 1]).count());
    if (spans.empty()) return 0;
    std::sort(spans.begin(), spans.end());
    return spans[spans.size() / 2];
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kvrim-bench-rcv-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    const std::string link = dir + "/com1";
    const std::string flashOut = dir + "/flash.bin";
    setenv("KVRIM_STATE", (dir + "/state").c_str(), 1);
    setenv("KVRIM_SET", ("serial.COM1=" + link).c_str(), 1);
    setenv("KVRIM_TIME_SCALE", "1", 1);
    ce::ResetTerminal();

    const std::vector<uint8_t> firmware = Firmware();
    std::ofstream(ce::HostPath(u"\\fw.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<long>(firmware.size()));
    const pid_t receiver = StartReceiver(link, flashOut);
    const int result = VexaFwUpdate(1, kRate, "\\fw.bin", 1, Progress);
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);

    std::ifstream in(flashOut, std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool flashRight = flash.size() == firmware.size() + kInfoBytes &&
                            std::equal(firmware.begin(), firmware.end(), flash.begin() + kInfoBytes);
    std::filesystem::remove_all(dir);
    if (result != 0 || !flashRight) {
        std::printf("transfer failed: result %d, flash image %s\n", result, flashRight ? "right" : "wrong");
        return 1;
    }

    const size_t stream = firmware.size() + kInfoBytes;
    const size_t frames = (stream + kPayloadPerFrame - 1) / kPayloadPerFrame;
    const double limitSeconds = StopAndWaitSeconds(stream);
    const double seconds = std::chrono::duration<double>(transferEnd - transferStart).count();
    const double payloadRate = static_cast<double>(stream) / seconds;
    const double limitRate = static_cast<double>(stream) / limitSeconds;
    std::printf("firmware %zu bytes in %zu frames at %u baud\n", firmware.size(), frames, kRate);
    std::printf("transfer %.2f s, stop-and-wait limit %.2f s\n", seconds, limitSeconds);
    std::printf("payload rate %.0f bytes/s of %.0f bytes/s: %.1f %% of the stop-and-wait limit\n",
                payloadRate, limitRate, 100.0 * payloadRate / limitRate);
    const double cycleLimit = FrameCycleSeconds();
    const double median = MedianFiveCycles();
    if (median > 0) {
        std::printf(
            "median frame cycle %.3f ms of %.3f ms on the line: %.1f %% (stalls of a busy machine left "
            "out)\n",
            median * 1000 / kFramesPerReport, cycleLimit * 1000,
            100.0 * kFramesPerReport * cycleLimit / median);
    }
    return 0;
}
