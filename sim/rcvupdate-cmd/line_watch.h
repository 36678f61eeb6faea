// What the command sees of the serial line while the update library drives it: the receiver's type reply,
// the data frames sent (for the progress line), the rate; with --verbose every command, answer and frame as
// a line of its own. It is also the place where a requested stop happens: at the start of a read or write,
// so never inside a frame.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "sim/rcvupdate-cmd/progress_view.h"

namespace rcvupdate_cmd {

class LineWatch : public ce::host::SerialObserver {
  public:
    LineWatch(ProgressView& view, bool verbose) : view_(view), verbose_(verbose) {}

    void SetStreamLength(uint64_t bytes) { streamLength_ = bytes; }
    // Called between two transfers when STOPREQUESTED says so.
    void SetStop(std::function<bool()> stopRequested, std::function<void()> stop);

    void BeforeTransfer() override;
    void Written(const uint8_t* data, size_t count) override;
    void Received(const uint8_t* data, size_t count) override;
    void RateSet(uint32_t rate) override;

    // The boot loader was started and no finish command has gone to it since.
    bool InBootLoader() const { return inBootLoader_; }
    // The type letters of the receiver's last type reply, empty when none came.
    const std::string& ReceiverType() const { return receiverType_; }

  private:
    void ReceivedByte(uint8_t byte);
    void TextLine(const std::string& line);
    void Trace(const std::string& line);

    ProgressView& view_;
    bool verbose_;
    uint64_t streamLength_ = 0;
    std::function<bool()> stopRequested_;
    std::function<void()> stop_;
    bool inBootLoader_ = false;
    std::string receiverType_;
    uint32_t baseAddress_ = 0;
    uint64_t sent_ = 0;
    std::vector<uint8_t> incoming_;
};

// Bytes as readable text: printable ASCII as it is, \r, \n and \xNN for the rest.
std::string Escaped(const uint8_t* data, size_t count);

}  // namespace rcvupdate_cmd
