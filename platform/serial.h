// Serial ports of the terminal ("COM1:" ... "COM9:"). The profile key serial.COMn names the host device
// behind port n: a real serial adapter or a pseudo-terminal. The line is always raw (no echo, no line
// editing); timeouts are in simulated milliseconds and follow the terminal's rules (see CommTimeouts).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/text.h"

namespace ce {

// Purge flags.
constexpr uint32_t kPurgeTxAbort = 0x01;
constexpr uint32_t kPurgeRxAbort = 0x02;
constexpr uint32_t kPurgeTxClear = 0x04;
constexpr uint32_t kPurgeRxClear = 0x08;

constexpr uint32_t kMaxTimeout = 0xFFFFFFFF;

// Read: all zero waits until every requested byte came; interval kMaxTimeout with both totals zero returns at
// once with what is there; otherwise the read ends after multiplier x length + constant ms, or when more than
// the interval passes between two bytes. Write: ends after multiplier x length + constant ms (0: no limit).
struct CommTimeouts {
    uint32_t readIntervalTimeout = 0;
    uint32_t readTotalTimeoutMultiplier = 0;
    uint32_t readTotalTimeoutConstant = 0;
    uint32_t writeTotalTimeoutMultiplier = 0;
    uint32_t writeTotalTimeoutConstant = 0;
};

constexpr uint8_t kNoParity = 0;
constexpr uint8_t kOddParity = 1;
constexpr uint8_t kEvenParity = 2;
constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kTwoStopBits = 2;
constexpr uint8_t kDtrControlDisable = 0;
constexpr uint8_t kDtrControlEnable = 1;
constexpr uint8_t kRtsControlDisable = 0;
constexpr uint8_t kRtsControlEnable = 1;

// The port's device control block. Fields the host line cannot express (event character, error character,
// null stripping, abort on error) are kept as given and read back unchanged.
struct CommState {
    uint32_t length = 0;
    uint32_t baudRate = 0;
    bool binary = false;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    uint8_t dtrControl = 0;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool outX = false;
    bool inX = false;
    bool errorChar = false;
    bool nullStrip = false;
    uint8_t rtsControl = 0;
    bool abortOnError = false;
    uint8_t byteSize = 8;
    uint8_t parity = kNoParity;
    uint8_t stopBits = kOneStopBit;
    char eventChar = 0;
};

// One open serial port; closed when the object ends. Every failing call sets the last-error value.
class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "COMn:" (case ignored). Last error 2 when the profile names no device for the port or it is missing,
    // 32 when another user holds the port, 5 otherwise.
    bool Open(WStringView deviceName);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    bool SetupQueues(uint32_t receiveBytes, uint32_t transmitBytes);
    bool Purge(uint32_t flags);
    bool GetTimeouts(CommTimeouts& timeouts) const;
    bool SetTimeouts(const CommTimeouts& timeouts);
    bool GetState(CommState& state) const;
    // Last error 87, the line unchanged, for a frame the host cannot set or a rate the device does not take
    // (a pseudo-terminal takes only the standard rates, a real serial device any rate its driver runs).
    bool SetState(const CommState& state);
    bool SetDtr(bool on);
    bool ClearErrors();
    // True unless the line failed; `done` gets the bytes moved, fewer than asked when a timeout ended the
    // call.
    bool Read(void* buffer, uint32_t length, uint32_t& done);
    bool Write(const void* data, uint32_t length, uint32_t& done);
    bool Flush();  // returns when the transmit buffer has gone out

  private:
    bool ReadLine(void* buffer, uint32_t length, uint32_t& done);
    bool WriteLine(const void* data, uint32_t length, uint32_t& done);

    int fd_ = -1;
    CommTimeouts timeouts_;
    CommState kept_;  // what SetState was given, for the fields the line cannot hold
};

namespace host {

// What a host tool around the system sees of the ports it opens: the start of each read and write (a point
// between two transfers, where the tool may stop the run), every byte written and read, every rate set.
class SerialObserver {
  public:
    virtual ~SerialObserver() = default;
    virtual void BeforeTransfer() {}
    virtual void Written(const uint8_t* /*data*/, size_t /*count*/) {}
    virtual void Received(const uint8_t* /*data*/, size_t /*count*/) {}
    virtual void RateSet(uint32_t /*rate*/) {}
};
void SetSerialObserver(SerialObserver* observer);  // null: none

// "COMn:" opens a duplicate of FD, a device that a host tool has opened (non-blocking, and locked) already,
// instead of the device the profile names. FD -1 ends that.
void ProvideSerialDevice(unsigned port, int fd);

}  // namespace host
}  // namespace ce
