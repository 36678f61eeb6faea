// What both receiver benchmarks share: the firmware they send, the emulator they send it to, and the limit of
// a stop-and-wait line at 115200 baud (every frame waits for its acknowledgement before the next may go).
#pragma once
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 115200;
constexpr size_t kFirmwareBytes = 256 * 1024;
constexpr size_t kInfoBytes = 16;
constexpr size_t kPayloadPerFrame = 256;
constexpr size_t kDataFrameOverhead = 25;
constexpr size_t kReplyBytes = 17;
constexpr size_t kCommandBytes = 17;
constexpr double kBitsPerByte = 10.0;

std::vector<uint8_t> Firmware() {
    std::vector<uint8_t> image = {0x00, 0x00, 0x00, 0xEA, 'P', 'X', 'A', '1'};
    const std::string tail =
        std::string("HIRAVO.THISISTHEAPPVERSION->123") + '\0' + "HARDWAREVRSION->RK2A1HW" + '\0';
    for (size_t i = 0; image.size() + tail.size() < kFirmwareBytes; ++i)
        image.push_back(static_cast<uint8_t>(i * 13));
    image.insert(image.end(), tail.begin(), tail.end());
    return image;
}

// kvrim-rcvsim at 115200 baud in real time, its flash written to FLASHOUT.
pid_t StartReceiver(const std::string& link, const std::string& flashOut) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execl(KVRIM_BIN_DIR "/kvrim-rcvsim", "kvrim-rcvsim", "--link", link.c_str(), "--type", "RK2",
              "--version", "1.00", "--baud", "115200", "--flash-out", flashOut.c_str(), "--idle-exit", "60",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

// One data frame and its acknowledgement on the line.
double FrameCycleSeconds() {
    return (kPayloadPerFrame + kDataFrameOverhead + kReplyBytes) * kBitsPerByte / kRate;
}

// Every frame of a stream of STREAM bytes with its acknowledgement, then the finish command and its reply.
double StopAndWaitSeconds(size_t stream) {
    const size_t frames = (stream + kPayloadPerFrame - 1) / kPayloadPerFrame;
    const size_t lineBytes =
        stream + frames * (kDataFrameOverhead + kReplyBytes) + kCommandBytes + kReplyBytes;
    return static_cast<double>(lineBytes) * kBitsPerByte / kRate;
}

}  // namespace
