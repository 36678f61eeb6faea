// Reading along on the receiver's line.
#include "sim/rcvupdate-cmd/line_watch.h"

#include <cstdio>
#include <cstring>

#include "rcvupdate/boot_transfer.h"

namespace rcvupdate_cmd {
namespace {

constexpr uint8_t kFrameStart = 0x02;
constexpr size_t kShortestFrame = 17;
constexpr size_t kLongestFrame = 460;
constexpr size_t kLongestTextLine = 96;
constexpr uint8_t kDataFrame = 23;
constexpr char kConnectText[] = "$JCONN";
constexpr char kIdentifyText[] = "$JT\r";
constexpr char kBootText[] = "$JBOOT";
constexpr char kTypeReply[] = "$>JT,";

// Reads BYTES bytes at AT as a little-endian number: the bytes 0x34 0x12 with bytes 2 give 0x1234.
uint32_t Le(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// One frame filling the whole buffer: the start byte, three 0xFF bytes, and a length field at
// offsets 4-5 equal to COUNT, which must be at least kShortestFrame.
bool IsFrame(const uint8_t* data, size_t count) {
    return count >= kShortestFrame && data[0] == kFrameStart && data[1] == 0xFF && data[2] == 0xFF &&
           data[3] == 0xFF && Le(data + 4, 2) == count;
}

const char* FrameName(uint8_t type) {
    switch (type) {
        case 7:
        case 8:
            return "greeting";
        case 21:
            return "start";
        case rcvupdate::kFinishCommand:
            return "finish";
        case kDataFrame:
            return "data";
        case 27:
            return "rate query";
        case 28:
            return "rate set";
        default:
            return "other";
    }
}

// Field offsets are sequence 6-7, type 12, parameter 13 and status 14-15; a data frame of at least
// 25 bytes also carries its address at 16-19 and its byte count at 20-23, all little-endian.
std::string FrameSummary(const uint8_t* frame, size_t count) {
    char text[160];
    int length =
        std::snprintf(text, sizeof text, "frame %u (%s) seq %u param %u status %u, %zu bytes", frame[12],
                      FrameName(frame[12]), Le(frame + 6, 2), frame[13], Le(frame + 14, 2), count);
    if (frame[12] == kDataFrame && count >= 25) {
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ", address 0x%08X count %u",
                      Le(frame + 16, 4), Le(frame + 20, 4));
    }
    return text;
}

// Substring search over raw bytes, since written data has no terminating null; a TEXT longer than
// COUNT never matches.
bool Holds(const uint8_t* data, size_t count, const char* text) {
    const size_t length = std::strlen(text);
    for (size_t i = 0; i + length <= count; ++i) {
        if (std::memcmp(data + i, text, length) == 0) return true;
    }
    return false;
}

}  // namespace

std::string Escaped(const uint8_t* data, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text;
}

void LineWatch::SetStop(std::function<bool()> stopRequested, std::function<void()> stop) {
    stopRequested_ = std::move(stopRequested);
    stop_ = std::move(stop);
}

void LineWatch::BeforeTransfer() {
    // Runs before each read or write of the library; with main's StopBetweenFrames as stop_ it
    // does not return.
    if (stopRequested_ && stop_ && stopRequested_()) stop_();
}

void LineWatch::Written(const uint8_t* data, size_t count) {
    if (!IsFrame(data, count)) {
        Trace("> " + Escaped(data, count));
        // Entering the boot loader is seen from the $JBOOT text; only a finish frame clears it
        // again.
        if (Holds(data, count, kBootText)) inBootLoader_ = true;
        if (Holds(data, count, kConnectText)) view_.Phase("looking for the receiver");
        if (Holds(data, count, kIdentifyText)) view_.Phase("asking for the receiver's type");
        return;
    }
    Trace("> " + FrameSummary(data, count));
    const uint8_t type = data[12];
    if (type == rcvupdate::kFinishCommand) inBootLoader_ = false;
    if (type != kDataFrame || count < 25) return;
    const uint32_t address = Le(data + 16, 4);
    // The data frame with sequence 0 sets the base; progress is the farthest end reached past it,
    // so base 0x1000 and a frame at 0x1200 with 256 bytes give 768, and resending an earlier frame
    // never lowers it.
    if (Le(data + 6, 2) == 0) baseAddress_ = address;
    const uint64_t end = uint64_t{address - baseAddress_} + Le(data + 20, 4);
    if (end > sent_) sent_ = end;
    view_.Sent(sent_, streamLength_);
}

void LineWatch::Received(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) ReceivedByte(data[i]);
}

void LineWatch::RateSet(uint32_t rate) {
    Trace("line at " + std::to_string(rate) + " baud");
    view_.Rate(rate);
}

// Gathers what the receiver sends into text lines and frames.
void LineWatch::ReceivedByte(uint8_t byte) {
    // A start byte on an empty buffer opens a frame; any other first byte opens a text line.
    if (incoming_.empty() && byte == kFrameStart) {
        incoming_.push_back(byte);
        return;
    }
    incoming_.push_back(byte);
    const uint8_t* data = incoming_.data();
    const size_t count = incoming_.size();
    if (data[0] == kFrameStart) {
        // Bytes 1 to 3 are checked one by one as they arrive, each must be 0xFF; from byte 6 on,
        // the length field must lie within 17 to 460, otherwise the bytes are traced raw and
        // dropped.
        const bool headerRight = count > 4 || data[count - 1] == 0xFF;
        const size_t length = count >= 6 ? Le(data + 4, 2) : 0;
        if (!headerRight || (count >= 6 && (length < kShortestFrame || length > kLongestFrame))) {
            Trace("< " + Escaped(data, count));
            incoming_.clear();
        } else if (count >= 6 && count == length) {
            Trace("< " + FrameSummary(data, count));
            incoming_.clear();
        }
        return;
    }
    // A line ends at '\n' or at kLongestTextLine bytes, so junk without a newline cannot grow the
    // buffer without limit.
    if (byte == '\n' || count >= kLongestTextLine) {
        TextLine(std::string(incoming_.begin(), incoming_.end()));
        incoming_.clear();
    }
}

void LineWatch::TextLine(const std::string& line) {
    Trace("< " + Escaped(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    const size_t reply = line.find(kTypeReply);
    // The three letters after "$>JT," become the type, so "$>JT,ABC1\r\n" gives "ABC"; a reply cut
    // short leaves the earlier type in place.
    const size_t letters = reply + std::strlen(kTypeReply);
    if (reply != std::string::npos && line.size() >= letters + 3) receiverType_ = line.substr(letters, 3);
}

void LineWatch::Trace(const std::string& line) {
    if (verbose_) view_.Say(line);
}

}  // namespace rcvupdate_cmd
