// The receiver's boot loader: entering it, negotiating the rate and sending the firmware in framed pieces.
#pragma once
#include <array>
#include <cstdint>

#include "rcvupdate/byte_source.h"
#include "rcvupdate/firmware_image.h"
#include "rcvupdate/receiver_commands.h"
#include "rcvupdate/serial_link.h"

namespace rcvupdate {

using ProgressCallback = void (*)(int stage, int percent);

// Progress stages reported to the caller.
constexpr int kStageFileCheck = 1;
constexpr int kStageFileRejected = 2;
constexpr int kStageEnterBootLoader = 3;
constexpr int kStageChecksum = 4;
constexpr int kStageTransfer = 5;
constexpr int kStageSilence = 6;
constexpr int kStageFinished = 7;

constexpr size_t kFrameBytes = 460;

// A command to the boot loader; the finish command ends a session (a host that gives up sends it too).
constexpr uint8_t kFinishCommand = 22;
using CommandFrameBytes = std::array<uint8_t, 17>;
CommandFrameBytes CommandFrame(uint8_t command, uint8_t parameter);

// Switches the receiver from command mode into its boot loader at 19200 baud.
bool EnterBootLoader(SerialLink& link);

// One firmware transfer; true when the whole file went out and the boot loader ended the session.
bool Transfer(SerialLink& link, ByteSource& source, ReceiverCode receiver, int mode,
              ProgressCallback progress);

class BootTransfer {
  public:
    BootTransfer(SerialLink& link, ByteSource& source, ProgressCallback progress)
        : link_(link), source_(source), progress_(progress) {}
    bool Run(ReceiverCode receiver, int mode);
    bool RunBootLoader(int mode, uint32_t baseAddress, uint32_t versionNumber);

  private:
    bool ReceiveLoop();
    bool Realign(size_t& count);
    bool HandleMessage();
    void SendData(bool first, uint16_t status);
    bool BuildDataFrame();
    void SendCommand(uint8_t command, uint8_t parameter);
    void SendStart();
    void SendFinish(bool complete);
    void Report(int stage);

    SerialLink& link_;
    ByteSource& source_;
    ProgressCallback progress_;
    int stage_ = 0;
    std::array<uint8_t, kFrameBytes> txFrame_{};
    uint16_t txLength_ = 0;
    std::array<uint8_t, kFrameBytes> rxFrame_{};
    bool done_ = false;
    bool finishSent_ = false;
    bool complete_ = false;  // the finish command followed the last frame (not a give-up)
    int mode_ = 0;
    int retries_ = 0;
    uint16_t sequence_ = 0;
    uint32_t baseAddress_ = 0;
    uint32_t offset_ = 0;
    uint32_t versionNumber_ = 0;
    std::array<uint8_t, 16> infoBlock_{};
    FirmwareImageInfo image_;
};

}  // namespace rcvupdate
