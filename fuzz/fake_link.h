// A serial link that delivers the fuzz input as the receiver's bytes and then stays silent. While bytes come
// the clock runs a hundred times as fast as real time (a 1000 ms timeout takes 10 ms, far more than the
// bytes of an input need); once the link is silent the clock races, so every wait ends after one sleep.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "rcvupdate/byte_source.h"
#include "rcvupdate/serial_link.h"

namespace fuzz {

constexpr double kTalkingScale = 0.01;
// Small enough that a sleep passes any timeout, large enough that one sleep stays far below the 24 days
// after which a signed tick difference turns over.
constexpr double kSilentScale = 1e-7;

class FakeLink : public rcvupdate::SerialLink {
public:
    FakeLink(const uint8_t* data, size_t size) : data_(data), size_(size) { ce::SetTimeScale(kTalkingScale); }
    void Close() override {}
    int ReadByte(uint8_t& out, uint32_t timeoutMs) override {
        if (position_ == size_) {
            ce::SetTimeScale(kSilentScale);
            ce::Sleep(timeoutMs);
            return rcvupdate::kLinkTimeout;
        }
        out = data_[position_++];
        return rcvupdate::kLinkOk;
    }
    int Write(const uint8_t*, uint32_t) override { return rcvupdate::kLinkOk; }
    void Flush() override {}
    void PurgeReceive() override {}
    void SetBaud(uint32_t rate) override { baud_ = rate; }
    uint32_t GetBaud() override { return baud_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint32_t baud_ = 19200;
};

// A firmware file in memory.
class MemorySource : public rcvupdate::ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void Rewind() override { position_ = 0; }
    bool ReadByte(uint8_t& out) override {
        if (position_ == size_) return false;
        out = data_[position_++];
        return true;
    }
    uint32_t GetSize() override { return static_cast<uint32_t>(size_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace fuzz
