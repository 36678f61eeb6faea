// The terminal's serial port as the receiver link: raw 8N1, no flow control, byte reads with a timeout.
#include <cstring>

#include "rcvupdate/serial_link.h"

namespace rcvupdate {
namespace {

// SetBaud ignores any rate not in this list, and Open closes the port again.
constexpr uint32_t kAcceptedRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                       19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr uint32_t kReceiveQueueBytes = 65536;
constexpr uint32_t kTransmitQueueBytes = 4096;
// Only writes get a fixed total timeout; read timeouts are set per call in ReadByte.
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kPurgeAll = ce::kPurgeTxAbort | ce::kPurgeRxAbort | ce::kPurgeTxClear | ce::kPurgeRxClear;
constexpr uint32_t kStateLength = 28;

}  // namespace

int SerialLink::WriteString(const char* text) {
    return Write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

bool IsAcceptedRate(uint32_t rate) {
    for (uint32_t accepted : kAcceptedRates) {
        if (accepted == rate) return true;
    }
    return false;
}

int ComPort::Open(ce::WStringView deviceName, uint32_t rate) {
    if (!handle_.Open(deviceName)) {
        // Every failure path closes the port, so baud_ and the timeout cache return to 0.
        Close();
        return kLinkFailed;
    }
    handle_.SetupQueues(kReceiveQueueBytes, kTransmitQueueBytes);
    // The first purge drops whatever was queued earlier. The purge after the new state drops bytes
    // taken in at the old settings.
    handle_.Purge(kPurgeAll);
    ce::CommTimeouts timeouts;
    handle_.GetTimeouts(timeouts);
    timeouts.readIntervalTimeout = 0;
    timeouts.readTotalTimeoutMultiplier = 0;
    timeouts.readTotalTimeoutConstant = 0;
    timeouts.writeTotalTimeoutMultiplier = 0;
    timeouts.writeTotalTimeoutConstant = kWriteTimeoutMs;
    handle_.SetTimeouts(timeouts);
    // This matches the all-zero read timeouts just set, so ReadByte reprograms on its first call
    // with a non-zero timeout.
    readTimeoutMs_ = 0;

    ce::CommState state;
    state.length = kStateLength;
    handle_.GetState(state);
    if (!IsAcceptedRate(rate)) {
        Close();
        return kLinkFailed;
    }
    state.baudRate = rate;
    state.byteSize = 8;
    state.parity = ce::kNoParity;
    state.stopBits = ce::kOneStopBit;
    state.binary = true;
    state.parityCheck = false;
    state.outxCtsFlow = false;
    state.outxDsrFlow = false;
    state.outX = false;
    state.inX = false;
    state.nullStrip = false;
    baud_ = rate;
    if (!handle_.SetState(state)) {
        Close();
        return kLinkFailed;
    }
    handle_.Purge(kPurgeAll);
    return kLinkOk;
}

void ComPort::Close() {
    handle_.Close();
    baud_ = 0;
    readTimeoutMs_ = 0;
}

int ComPort::ReadByte(uint8_t& out, uint32_t timeoutMs) {
    if (!handle_.IsOpen()) return kLinkNotOpen;
    // Reprogramming the port costs a driver call, so it is done only when the timeout changes.
    if (timeoutMs != readTimeoutMs_) {
        ce::CommTimeouts timeouts;
        handle_.GetTimeouts(timeouts);
        timeouts.readIntervalTimeout = timeoutMs;
        // For one byte the total wait is 1 × 1 + timeoutMs, so 1000 gives 1001 ms. The interval
        // timeout uses the same value.
        timeouts.readTotalTimeoutMultiplier = timeoutMs != 0 ? 1 : 0;
        timeouts.readTotalTimeoutConstant = timeoutMs;
        handle_.SetTimeouts(timeouts);
        readTimeoutMs_ = timeoutMs;
    }
    uint32_t read = 0;
    handle_.Read(&out, 1, read);
    // Anything other than exactly one byte read, a failed read call included, counts as a timeout.
    return read == 1 ? kLinkOk : kLinkTimeout;
}

int ComPort::Write(const uint8_t* data, uint32_t count) {
    if (!handle_.IsOpen()) return kLinkNotOpen;
    uint32_t written = 0;
    return handle_.Write(data, count, written) ? kLinkOk : kLinkFailed;
}

void ComPort::Flush() {
    if (handle_.IsOpen()) handle_.Flush();
}

void ComPort::PurgeReceive() {
    if (handle_.IsOpen()) handle_.Purge(ce::kPurgeRxClear);
}

void ComPort::SetBaud(uint32_t rate) {
    if (!handle_.IsOpen() || !IsAcceptedRate(rate)) return;
    ce::CommState state;
    handle_.GetState(state);
    state.baudRate = rate;
    // A rate the device does not take leaves the line where it was, and the port says so.
    if (handle_.SetState(state)) baud_ = rate;
    // The purge drops bytes that arrived at the old rate. It runs even when the device refused the
    // new rate.
    handle_.Purge(kPurgeAll);
}

// A closed port reports 0, which matches no accepted rate.
uint32_t ComPort::GetBaud() { return handle_.IsOpen() ? baud_ : 0; }

}  // namespace rcvupdate
