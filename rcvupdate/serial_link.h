// The serial line to the GNSS receiver: the interface the transfer code talks to, and the terminal's port.
#pragma once
#include <cstdint>

#include "platform/serial.h"
#include "platform/text.h"

namespace rcvupdate {

// Results of the link's operations.
constexpr int kLinkOk = 0;
constexpr int kLinkNotOpen = 1;
constexpr int kLinkTimeout = 6;
constexpr int kLinkFailed = 10;

class SerialLink {
  public:
    virtual ~SerialLink() = default;
    virtual void Close() = 0;
    virtual int ReadByte(uint8_t& out, uint32_t timeoutMs) = 0;
    virtual int WriteString(const char* text);
    virtual int Write(const uint8_t* data, uint32_t count) = 0;
    virtual void Flush() = 0;
    virtual void PurgeReceive() = 0;
    virtual void SetBaud(uint32_t rate) = 0;
    virtual uint32_t GetBaud() = 0;
};

// Rates the port accepts. The device behind it may still not take one (see SetBaud).
bool IsAcceptedRate(uint32_t rate);

// A serial port of the terminal.
class ComPort : public SerialLink {
  public:
    ~ComPort() override { Close(); }
    int Open(ce::WStringView deviceName, uint32_t rate);
    void Close() override;
    int ReadByte(uint8_t& out, uint32_t timeoutMs) override;
    int Write(const uint8_t* data, uint32_t count) override;
    void Flush() override;
    void PurgeReceive() override;
    // Does nothing for a rate outside the accepted list; a rate the device does not take leaves the port at
    // its rate, so GetBaud tells whether the change happened.
    void SetBaud(uint32_t rate) override;
    uint32_t GetBaud() override;

  private:
    ce::SerialPort handle_;
    uint32_t baud_ = 0;
    uint32_t readTimeoutMs_ = 0;
};

}  // namespace rcvupdate
