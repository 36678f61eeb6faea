// What the receiver update tests share: firmware files made on the spot, serial links of the tests (one
// scripted byte by byte, one wired to the receiver model) and a reader for the frames the host wrote.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "rcvupdate/byte_source.h"
#include "rcvupdate/serial_link.h"
#include "sim/rcvsim/receiver_model.h"

namespace rcvtest {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A firmware file: branch word, platform tag, some code, the version marker with its digits and the hardware
// marker with the type letters, two build bytes and a hardware version text.
inline Bytes MakeFirmware(const std::string& tag, const std::string& type, const std::string& digits,
                          size_t size) {
    Bytes image = {0x00, 0x00, 0x00, 0xEA};
    image.insert(image.end(), tag.begin(), tag.end());
    const std::string tail = std::string("HIRAVO.THISISTHEAPPVERSION->") + digits + '\0' +
                             "HARDWAREVRSION->" + type + "A1" + "HW 2.0" + '\0';
    for (size_t i = 0; image.size() + tail.size() < size; ++i)
        image.push_back(static_cast<uint8_t>(i * 7 + 3));
    image.insert(image.end(), tail.begin(), tail.end());
    return image;
}

// The register of the reflected CRC-32, bit by bit, as the receiver's boot loader checks it.
inline uint32_t BitwiseCrc(const Bytes& data) {
    uint32_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

// A byte source over memory; `shrinkTo` makes the data end early from the given read pass on.
class MemorySource : public rcvupdate::ByteSource {
  public:
    explicit MemorySource(Bytes data) : data_(std::move(data)) {}
    void Rewind() override {
        position_ = 0;
        ++passes_;
    }
    bool ReadByte(uint8_t& out) override {
        const size_t end = passes_ >= shrinkFromPass ? std::min(data_.size(), shrinkTo) : data_.size();
        if (position_ >= end) return false;
        out = data_[position_++];
        return true;
    }
    uint32_t GetSize() override { return static_cast<uint32_t>(data_.size()); }
    int shrinkFromPass = 1 << 30;
    size_t shrinkTo = 0;

  private:
    Bytes data_;
    size_t position_ = 0;
    int passes_ = 0;
};

// A test's link whose incoming bytes wait in a queue: a read that finds none waits out its timeout.
class QueuedLink : public rcvupdate::SerialLink {
  public:
    void Close() override {}
    int ReadByte(uint8_t& out, uint32_t timeoutMs) override {
        if (incoming.empty()) Refill(timeoutMs);
        if (incoming.empty()) {
            ce::Sleep(timeoutMs);
            return rcvupdate::kLinkTimeout;
        }
        out = incoming.front();
        incoming.pop_front();
        return rcvupdate::kLinkOk;
    }
    void Flush() override {}
    void PurgeReceive() override { incoming.clear(); }
    uint32_t GetBaud() override { return baud; }

    std::deque<uint8_t> incoming;
    Bytes written;
    uint32_t baud = 19200;

  protected:
    // The far end's chance to answer, during the read's timeout, before the read finds the queue empty.
    virtual void Refill(uint32_t /*timeoutMs*/) {}
};

// A link whose incoming bytes the test queues; `onWrite` may queue answers to what the host sent.
class ScriptedLink : public QueuedLink {
  public:
    int Write(const uint8_t* data, uint32_t count) override {
        const Bytes chunk(data, data + count);
        written.insert(written.end(), chunk.begin(), chunk.end());
        if (onWrite) onWrite(*this, chunk);
        return rcvupdate::kLinkOk;
    }
    void SetBaud(uint32_t rate) override {
        if (!rcvupdate::IsAcceptedRate(rate) ||
            std::find(refusedRates.begin(), refusedRates.end(), rate) != refusedRates.end())
            return;
        baud = rate;
        rates.push_back(rate);
    }

    void Queue(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
    void Queue(const std::string& text) { Queue(ToBytes(text)); }

    std::vector<uint32_t> rates;         // every rate the port was switched to
    std::vector<uint32_t> refusedRates;  // rates the device behind the port does not take
    std::function<void(ScriptedLink&, const Bytes&)> onWrite;
};

// A link to the receiver model: what the host writes at the receiver's rate is heard, answers sent at another
// rate than the host's arrive as garbage. `afterBoot` is queued once when the host starts the boot loader.
class ModelLink : public QueuedLink {
  public:
    explicit ModelLink(rcvsim::ReceiverOptions options) : model(std::move(options)) {}
    int Write(const uint8_t* data, uint32_t count) override {
        written.insert(written.end(), data, data + count);
        const bool wasBootLoader = model.InBootLoader();
        model.Receive(data, count, baud == model.Rate());
        if (!wasBootLoader && model.InBootLoader())
            incoming.insert(incoming.end(), afterBoot.begin(), afterBoot.end());
        Collect();
        if (onWrite) onWrite(*this, Bytes(data, data + count));
        return rcvupdate::kLinkOk;
    }
    void SetBaud(uint32_t rate) override {
        if (rcvupdate::IsAcceptedRate(rate)) baud = rate;
    }

    rcvsim::ReceiverModel model;
    Bytes afterBoot;
    std::function<void(ModelLink&, const Bytes&)> onWrite;

  protected:
    void Refill(uint32_t timeoutMs) override {
        model.Idle(timeoutMs);
        Collect();
    }

  private:
    void Collect() {
        for (auto& output : model.TakeOutput()) {
            if (output.rate != baud) {
                for (auto& byte : output.bytes) byte = 0xF8;
            }
            incoming.insert(incoming.end(), output.bytes.begin(), output.bytes.end());
        }
    }
};

struct HostFrame {
    uint8_t type;
    uint8_t parameter;
    uint16_t sequence;
    Bytes bytes;
};

inline uint32_t Le32(const uint8_t* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

// The binary frames among the bytes the host wrote (text commands are skipped).
inline std::vector<HostFrame> FramesIn(const Bytes& written) {
    std::vector<HostFrame> frames;
    for (size_t i = 0; i + 17 <= written.size();) {
        const bool start =
            written[i] == 0x02 && written[i + 1] == 0xFF && written[i + 2] == 0xFF && written[i + 3] == 0xFF;
        const size_t length = start ? (written[i + 4] | (written[i + 5] << 8)) : 0;
        if (!start || length < 17 || i + length > written.size()) {
            ++i;
            continue;
        }
        frames.push_back(
            {written[i + 12], written[i + 13], static_cast<uint16_t>(written[i + 6] | (written[i + 7] << 8)),
             Bytes(written.begin() + static_cast<long>(i), written.begin() + static_cast<long>(i + length))});
        i += length;
    }
    return frames;
}

// A boot-loader message as the receiver sends it.
inline Bytes ReceiverFrame(uint8_t type, uint8_t parameter, uint16_t sequence, uint16_t status) {
    Bytes frame(17, 0);
    frame[0] = 0x02;
    frame[1] = frame[2] = frame[3] = 0xFF;
    frame[4] = 17;
    frame[6] = static_cast<uint8_t>(sequence);
    frame[7] = static_cast<uint8_t>(sequence >> 8);
    frame[12] = type;
    frame[13] = parameter;
    frame[14] = static_cast<uint8_t>(status);
    frame[15] = static_cast<uint8_t>(status >> 8);
    frame[16] = 0x03;
    const uint32_t sum = rcvsim::FrameSum(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<uint8_t>(sum >> (8 * i));
    return frame;
}

inline bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Progress reports of one update.
struct ProgressLog {
    static std::vector<std::pair<int, int>>& Reports() {
        static std::vector<std::pair<int, int>> reports;
        return reports;
    }
    static void Record(int stage, int percent) { Reports().emplace_back(stage, percent); }
    static bool Saw(int stage) {
        for (const auto& report : Reports()) {
            if (report.first == stage) return true;
        }
        return false;
    }
};

}  // namespace rcvtest
