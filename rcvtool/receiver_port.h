// The program's own access to the receiver in command mode, used for the firmware version query.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "platform/serial.h"

namespace rcvtool {

constexpr int kQueryOk = 0;
constexpr int kQueryPortOpenFailed = 100;
constexpr int kQueryReadFailed = 101;
constexpr int kQueryWriteFailed = 102;
constexpr int kQueryNoReply = 201;
constexpr int kQueryEmptyVersion = 202;

class ReceiverPort {
  public:
    ~ReceiverPort() { Close(); }
    int Open(int port, uint32_t rate);  // kQueryOk or kQueryPortOpenFailed
    void Close();
    // Asks for the receiver's information line; `version` gets its field 7.
    int QueryFirmwareVersion(std::string& version);

  private:
    bool ReadFor(uint32_t milliseconds);

    ce::SerialPort handle_;
    std::deque<std::string> lines_;
    std::string pending_;
};

// The firmware version in an information reply ("$>JI,...": field 7), empty when it has fewer fields.
std::string VersionField(const std::string& reply);

}  // namespace rcvtool
