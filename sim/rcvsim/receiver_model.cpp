// The receiver's behaviour on its serial line, without the line itself.
#include "sim/rcvsim/receiver_model.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace rcvsim {
namespace {

constexpr uint8_t kStart = 0x02;
constexpr uint8_t kEnd = 0x03;
// Sixteen bytes serve twice: the header before a frame's payload, and the header at the front of a
// received image.
constexpr size_t kHeaderBytes = 16;
// Every reply frame is this long, and no incoming frame may be shorter.
constexpr size_t kReplyBytes = 17;
constexpr size_t kMaxFrameBytes = 460;
constexpr size_t kMaxLineChars = 256;
constexpr uint32_t kGreetingRepeatMs = 500;
// Boot-loader rate frames count in steps of this rate: parameter 2 means 19200, and 12 means
// 115200.
constexpr uint32_t kRateStep = 9600;
// The rate that command mode uses after Finish, whatever rate the boot loader ended on.
constexpr uint32_t kRestartRate = 19200;

constexpr uint8_t kGreeting = 7;
constexpr uint8_t kStartFrame = 21;
constexpr uint8_t kFinish = 22;
constexpr uint8_t kData = 23;
constexpr uint8_t kRateQuery = 27;
constexpr uint8_t kRateSet = 28;
constexpr uint8_t kForeignType = 99;
// A start frame must carry one of these values at bytes 16 to 19, or the session is refused.
constexpr uint32_t kStartValues[] = {0x00060001, 0x00040007};

constexpr uint16_t kStatusBadFrame = 1;
constexpr uint16_t kStatusOutOfOrder = 2;
constexpr uint16_t kStatusBadAddress = 3;

// Followed in a firmware image by the version digits, up to a zero byte.
constexpr char kAppVersionMarker[] = "HIRAVO.THISISTHEAPPVERSION->";
constexpr char kNmeaLine[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// Only these rates are taken by $JBAUD or a rate-set frame; any other request leaves the rate as
// it was.
constexpr uint32_t kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,   14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 230400, 256000};

bool KnownRate(uint32_t rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Le32(const uint8_t* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

// The reflected CRC-32 register, starting at 0 and not inverted at the end, as the boot loader checks it.
uint32_t ImageCrc(const uint8_t* data, size_t length) {
    // zlib inverts the register on entry and on exit, so seeding it with all ones starts the
    // register at 0, and the outer ~ undoes the final inversion.
    return static_cast<uint32_t>(~crc32(0xFFFFFFFFul, data, static_cast<uInt>(length)) & 0xFFFFFFFFul);
}

// The application version shown after an update: digits 123 read as 12.3, a leading 0 dropped.
std::string VersionOf(const std::vector<uint8_t>& image) {
    const size_t markerLength = std::strlen(kAppVersionMarker);
    const auto at =
        std::search(image.begin(), image.end(), kAppVersionMarker, kAppVersionMarker + markerLength);
    if (at == image.end()) return {};
    std::string digits;
    // At most 63 characters are read, stopping at a zero byte or at the image's end.
    for (auto it = at + static_cast<long>(markerLength); it != image.end() && *it != 0 && digits.size() < 63;
         ++it)
        digits.push_back(static_cast<char>(*it));
    // Only the first digit takes the point: "0412" loses its 0 to give "412", then reads "4.12",
    // while a single digit stays without a point.
    if (!digits.empty() && digits[0] == '0') digits.erase(0, 1);
    if (digits.size() > 1) digits.insert(1, ".");
    return digits;
}

}  // namespace

uint32_t FrameSum(const uint8_t* frame, size_t length) {
    uint32_t sum = 0;
    // Bytes 8 to 11 hold the sum itself and are skipped, so the same function both checks incoming
    // frames and fills outgoing ones; the sum wraps at 32 bits.
    for (size_t i = 0; i < length; ++i) sum += (i >= 8 && i < 12) ? 0 : frame[i];
    return sum;
}

ReceiverModel::ReceiverModel(ReceiverOptions options) : options_(std::move(options)), rate_(options_.rate) {}

void ReceiverModel::Receive(const uint8_t* data, size_t count, bool heard) {
    // Bytes at a rate the receiver does not use are garbage, so any partial command line or frame
    // is thrown away as well.
    if (!heard) {
        line_.clear();
        frame_.clear();
        return;
    }
    // Heard input restarts the greeting timer.
    idleMs_ = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bootLoader_) {
            BootLoaderByte(data[i]);
        } else {
            CommandByte(data[i]);
        }
    }
}

void ReceiverModel::Idle(uint32_t milliseconds) {
    // Greetings repeat only in the boot loader, until its first valid frame arrives, and never
    // when it is set to stay silent.
    if (!bootLoader_ || greeted_ || options_.silentBootLoader) return;
    idleMs_ += milliseconds;
    if (idleMs_ >= kGreetingRepeatMs) {
        // Reset to 0 rather than carried over: Idle(200) three times gives 600 ms, sends one
        // greeting and drops the extra 100 ms.
        idleMs_ = 0;
        SendFrame(kGreeting, 0, 0, 0);
    }
}

std::vector<Output> ReceiverModel::TakeOutput() {
    std::vector<Output> taken;
    // Swapping hands the queue over and leaves it empty for the next round.
    taken.swap(output_);
    return taken;
}

void ReceiverModel::CommandByte(uint8_t byte) {
    if (byte == '\r' || byte == '\n') {
        // CR LF ends a line at the CR, so the LF then meets an empty line and triggers no command.
        if (!line_.empty()) Command(line_);
        line_.clear();
    } else if (line_.size() < kMaxLineChars) {
        // Characters past 256 are dropped, and the line still ends at the next CR or LF.
        line_.push_back(static_cast<char>(byte));
    }
}

void ReceiverModel::Command(const std::string& line) {
    log_.push_back("command " + line);
    if (line == "$JOFF") {
        SendText("$>\r\n");
    } else if (line == "$JT") {
        SendText("$>JT," + options_.type + "\r\n");
    } else if (line == "$JI") {
        SendText("$>JI,0000001,1,0,0,0,0," + options_.version + "\r\n");
    } else if (line.rfind("$JBAUD,", 0) == 0) {
        const uint32_t rate = static_cast<uint32_t>(std::strtoul(line.c_str() + 7, nullptr, 10));
        // No reply is sent; the new rate applies to whatever is queued after this point.
        if (KnownRate(rate)) rate_ = rate;
    } else if (line == "$JBOOT") {
        // Entering the boot loader clears every session field, so a second $JBOOT starts a fresh
        // session.
        bootLoader_ = true;
        greeted_ = false;
        idleMs_ = 0;
        frame_.clear();
        started_ = false;
        expectedSequence_ = 0;
        refusals_ = 0;
        if (!options_.silentBootLoader) SendFrame(kGreeting, 0, 0, 0);
    }
}

void ReceiverModel::BootLoaderByte(uint8_t byte) {
    if (frame_.empty() && byte != kStart) return;
    frame_.push_back(byte);
    // Bytes 1 to 3 must each be 0xFF.
    const bool headerBad = (frame_.size() > 1 && frame_.size() <= 4 && byte != 0xFF);
    const uint16_t length = frame_.size() >= 6 ? Le16(frame_.data() + 4) : 0;
    // The length at bytes 4 and 5 counts the whole frame and must lie between 17 and 460.
    if (headerBad || (frame_.size() >= 6 && (length < kReplyBytes || length > kMaxFrameBytes))) {
        // Not a frame: start again at the next frame start inside what came.
        auto next = std::find(frame_.begin() + 1, frame_.end(), kStart);
        std::vector<uint8_t> rest(next, frame_.end());
        frame_.clear();
        // Re-feeding the rest may find a frame that started inside the discarded bytes.
        for (uint8_t b : rest) BootLoaderByte(b);
        return;
    }
    if (frame_.size() >= 6 && frame_.size() == length) {
        const std::vector<uint8_t> frame = std::move(frame_);
        frame_.clear();
        // With N set, every complete frame after the Nth taken data frame goes unanswered; 0 turns
        // this off.
        const bool fallenSilent =
            options_.silentAfterFrames > 0 && framesTaken_ >= options_.silentAfterFrames;
        if (!options_.silentBootLoader && !fallenSilent) Frame(frame);
    }
}

void ReceiverModel::Frame(const std::vector<uint8_t>& frame) {
    const uint8_t type = frame[12];
    const uint8_t parameter = frame[13];
    const uint16_t sequence = Le16(frame.data() + 6);
    // A bad end byte or sum gets a reply only for data frames; bad frames of any other type are
    // just logged.
    if (frame.back() != kEnd || Le32(frame.data() + 8) != FrameSum(frame.data(), frame.size())) {
        log_.push_back("bad frame of type " + std::to_string(type));
        if (type == kData) SendFrame(kData, 0, sequence, kStatusBadFrame);
        return;
    }
    greeted_ = true;
    switch (type) {
        case kRateQuery:
            // Truncates to whole steps: 57600 gives 6, and 14400 gives 1.
            SendFrame(kRateQuery, static_cast<uint8_t>(rate_ / kRateStep), 0, 0);
            break;
        case kRateSet:
            // Queued before rate_ changes, so the acknowledgement goes out at the old rate.
            SendFrame(kRateSet, parameter, 0, 0);
            // Parameter 5 (48000) is echoed but is not a known rate, so the rate stays; 0 is
            // ignored too.
            if (parameter != 0 && KnownRate(parameter * kRateStep)) rate_ = parameter * kRateStep;
            break;
        case kStartFrame: {
            // Frames shorter than 21 bytes carry no value and are refused.
            const uint32_t value = frame.size() >= 21 ? Le32(frame.data() + kHeaderBytes) : 0;
            started_ =
                std::find(std::begin(kStartValues), std::end(kStartValues), value) != std::end(kStartValues);
            expectedSequence_ = 0;
            refusals_ = 0;
            flash_.clear();
            SendFrame(kStartFrame, 0, 0, started_ ? 0 : kStatusBadFrame);
            break;
        }
        case kData:
            DataFrame(frame, sequence);
            break;
        case kFinish:
            Finish();
            break;
        default:
            log_.push_back("command " + std::to_string(type) + " not known");
            break;
    }
}

void ReceiverModel::DataFrame(const std::vector<uint8_t>& frame, uint16_t sequence) {
    const uint32_t address = frame.size() >= 24 ? Le32(frame.data() + 16) : 0;
    const uint32_t count = frame.size() >= 24 ? Le32(frame.data() + 20) : 0;
    // The frame must be exactly header, address, count, payload and end byte: 256 bytes of payload
    // make a 281-byte frame.
    if (!started_ || count == 0 || count > 256 || frame.size() != count + 25) {
        SendFrame(kData, 0, sequence, kStatusBadFrame);
        return;
    }
    // A resend of the frame just taken is acknowledged without storing it again.
    if (expectedSequence_ > 0 && sequence == expectedSequence_ - 1) {
        SendFrame(kData, 0, sequence, 0);  // its acknowledgement was lost; it is stored already
        return;
    }
    if (sequence != expectedSequence_) {
        SendFrame(kData, 0, sequence, kStatusOutOfOrder);
        return;
    }
    // Frame 0 sets the base address; frame n must then sit n * 256 bytes past it, so with a base
    // of 4096, frame 2 must give 4608.
    if (sequence == 0) baseAddress_ = address;
    const uint64_t offset = uint64_t{sequence} * 256;
    if (address != baseAddress_ + offset) {
        SendFrame(kData, 0, sequence, kStatusBadAddress);
        return;
    }
    // Refusals count per frame and restart at 0 once a frame is taken or a new session starts.
    if (refusals_ < options_.refusalsPerFrame) {
        ++refusals_;
        SendFrame(kData, 0, sequence, kStatusBadFrame);
        return;
    }
    refusals_ = 0;
    // Flash grows only as far as the payload reaches, so a short last frame leaves the image at
    // its exact length.
    flash_.resize(std::max<size_t>(flash_.size(), offset + count));
    std::copy(frame.begin() + 24, frame.begin() + 24 + count, flash_.begin() + static_cast<long>(offset));
    ++expectedSequence_;
    ++framesTaken_;
    SendFrame(kData, 0, sequence, 0);
}

void ReceiverModel::Finish() {
    ++sessions_;
    imageValid_ = false;
    if (flash_.size() >= kHeaderBytes) {
        // The image's own header gives its payload size at byte 8 and its CRC at byte 12; flash
        // must hold exactly that header plus that size.
        const uint32_t size = Le32(flash_.data() + 8);
        imageValid_ = flash_.size() == kHeaderBytes + size &&
                      Le32(flash_.data() + 12) == ImageCrc(flash_.data() + kHeaderBytes, size);
    }
    log_.push_back(imageValid_ ? "finish: image complete, CRC right"
                               : "finish: image incomplete or CRC wrong");
    SendFrame(kFinish, 0, 0, imageValid_ ? 0 : kStatusBadFrame);
    if (imageValid_) {
        const std::string version = VersionOf(flash_);
        // Later $JI replies report the version found in the new firmware.
        if (!version.empty()) options_.version = version;
    }
    // The receiver restarts its firmware, which talks at the rate set before the boot loader.
    bootLoader_ = false;
    // The finish reply was queued at the boot-loader rate before this change.
    rate_ = kRestartRate;
}

void ReceiverModel::SendText(const std::string& text) {
    Noise();
    Send(std::vector<uint8_t>(text.begin(), text.end()));
}

void ReceiverModel::SendFrame(uint8_t type, uint8_t parameter, uint16_t sequence, uint16_t status) {
    // Noise and the foreign frame come before each answer frame; the type check keeps the foreign
    // frame itself from recursing.
    if (type != kForeignType) {
        Noise();
        if (options_.foreignFrames) SendFrame(kForeignType, 0, 0, 0);
    }
    std::vector<uint8_t> frame(kReplyBytes, 0);
    frame[0] = kStart;
    frame[1] = frame[2] = frame[3] = 0xFF;
    // 17 fits in the low byte, so byte 5 stays 0.
    frame[4] = static_cast<uint8_t>(kReplyBytes);
    frame[6] = static_cast<uint8_t>(sequence);
    frame[7] = static_cast<uint8_t>(sequence >> 8);
    frame[12] = type;
    frame[13] = parameter;
    frame[14] = static_cast<uint8_t>(status);
    frame[15] = static_cast<uint8_t>(status >> 8);
    frame[16] = kEnd;
    // Summed after every other byte is set, with bytes 8 to 11 still 0 and skipped by FrameSum.
    const uint32_t sum = FrameSum(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<uint8_t>(sum >> (8 * i));
    Send(std::move(frame));
}

// Each output carries the rate in force when it was queued; the line decides later whether the
// host hears it.
void ReceiverModel::Send(std::vector<uint8_t> bytes) { output_.push_back({std::move(bytes), rate_}); }

// Position output and stray printable bytes, never a frame start, frame end or reply start.
void ReceiverModel::Noise() {
    if (!options_.noise) return;
    std::vector<uint8_t> junk(kNmeaLine, kNmeaLine + std::strlen(kNmeaLine));
    for (int i = 0; i < 7; ++i) {
        noiseSeed_ = noiseSeed_ * 1103515245u + 12345u;
        // A simple linear congruential step whose bytes stay within 0x20 to 0x7E, so they are
        // never 0x02 or 0x03; '$' is swapped for '#'.
        uint8_t byte = static_cast<uint8_t>(0x20 + (noiseSeed_ >> 16) % 0x5F);
        junk.push_back(byte == '$' ? '#' : byte);
    }
    junk.push_back('\r');
    junk.push_back('\n');
    Send(std::move(junk));
}

}  // namespace rcvsim
