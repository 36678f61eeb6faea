// A GNSS receiver as the update sees it: a text command mode and a boot loader that takes framed firmware.
// The model is fed with what the host sent and gives back what the receiver answers, with the rate each
// answer goes out at; the program around it runs the line (a pseudo-terminal), the tests run it in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rcvsim {

struct ReceiverOptions {
    std::string type = "RK2";       // what $JT reports; the first three letters are the hardware type
    std::string version = "1.00";   // field 7 of the $JI reply
    uint32_t rate = 19200;          // command-mode rate at start
    bool silentBootLoader = false;  // fault: the boot loader never answers
    int refusalsPerFrame = 0;       // fault: every data frame is refused this many times before it is taken
    int silentAfterFrames = 0;      // fault: the boot loader falls silent after taking this many (0: never)
    bool noise = false;             // fault: junk bytes before every answer
    bool foreignFrames = false;     // fault: a frame of an unknown type before every boot-loader answer
};

struct Output {
    std::vector<uint8_t> bytes;
    uint32_t rate;  // the rate the receiver sends these bytes at
};

class ReceiverModel {
  public:
    explicit ReceiverModel(ReceiverOptions options);

    // Bytes from the host; `heard` is false when the host's line ran at another rate (the bytes are garbage).
    void Receive(const uint8_t* data, size_t count, bool heard);
    // Time passing without input, in milliseconds: a waiting boot loader repeats its greeting.
    void Idle(uint32_t milliseconds);
    std::vector<Output> TakeOutput();

    uint32_t Rate() const { return rate_; }
    bool InBootLoader() const { return bootLoader_; }
    // The bytes written to flash, from the base address (the first data frame's address) on.
    const std::vector<uint8_t>& Flash() const { return flash_; }
    int Sessions() const { return sessions_; }           // finished boot-loader sessions
    bool LastImageValid() const { return imageValid_; }  // the last finish found size and CRC right
    const std::vector<std::string>& Log() const { return log_; }

  private:
    void CommandByte(uint8_t byte);
    void Command(const std::string& line);
    void BootLoaderByte(uint8_t byte);
    void Frame(const std::vector<uint8_t>& frame);
    void DataFrame(const std::vector<uint8_t>& frame, uint16_t sequence);
    void Finish();
    void SendText(const std::string& text);
    void SendFrame(uint8_t type, uint8_t parameter, uint16_t sequence, uint16_t status);
    void Send(std::vector<uint8_t> bytes);
    void Noise();

    ReceiverOptions options_;
    uint32_t rate_;
    std::string line_;
    bool bootLoader_ = false;
    bool greeted_ = false;  // the host answered the greeting
    uint32_t idleMs_ = 0;
    std::vector<uint8_t> frame_;
    bool started_ = false;
    uint32_t baseAddress_ = 0;
    uint16_t expectedSequence_ = 0;
    int refusals_ = 0;
    int framesTaken_ = 0;
    std::vector<uint8_t> flash_;
    int sessions_ = 0;
    bool imageValid_ = false;
    uint32_t noiseSeed_ = 12345;
    std::vector<Output> output_;
    std::vector<std::string> log_;
};

// Frame checksum: the sum of all bytes with the checksum field taken as zero.
uint32_t FrameSum(const uint8_t* frame, size_t length);

}  // namespace rcvsim
