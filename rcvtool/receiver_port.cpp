// Version query in the receiver's command mode: "$JI", then the reply line among whatever else it sends.
#include "rcvtool/receiver_port.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/format.h"

namespace rcvtool {
namespace {

// `sizeof - 1` below leaves out the string's terminating zero when sending.
constexpr char kInfoCommand[] = "$JI\r\n";
constexpr char kInfoReply[] = "$>JI";
// A line must have at least five characters, so a bare "$>JI" with nothing after it is not taken
// as the reply.
constexpr size_t kMinReplyChars = 5;
constexpr size_t kVersionFieldIndex = 7;
constexpr uint32_t kQueryTimeoutMs = 5000;
constexpr uint32_t kReadSliceMs = 500;
constexpr uint32_t kReadPauseMs = 10;
constexpr uint32_t kPortTimeoutMs = 25;
constexpr uint32_t kQueueBytes = 16384;
constexpr uint32_t kSettleMs = 2000;  // the receiver's line driver comes up after DTR
constexpr size_t kReadChunk = 2047;
constexpr char kEventChar = static_cast<char>(0xFF);

}  // namespace

// Any open port is closed first, and each failure closes again, so buffered lines and partial text
// never survive a reopen. For example, port 3 opens "COM3:".
int ReceiverPort::Open(int port, uint32_t rate) {
    Close();
    if (!handle_.Open(ce::Format(u"COM%d:", port))) {
        Close();
        return kQueryPortOpenFailed;
    }
    ce::CommState state;
    if (!handle_.GetState(state)) {
        Close();
        return kQueryPortOpenFailed;
    }
    state.baudRate = rate;
    state.byteSize = 8;
    state.parity = ce::kNoParity;
    state.stopBits = ce::kOneStopBit;
    state.eventChar = kEventChar;
    state.binary = true;
    state.parityCheck = true;
    state.outxCtsFlow = false;
    state.outxDsrFlow = false;
    state.dtrControl = ce::kDtrControlDisable;
    state.dsrSensitivity = false;
    state.outX = false;
    state.inX = false;
    state.nullStrip = false;
    state.rtsControl = ce::kRtsControlDisable;
    state.abortOnError = false;
    if (!handle_.SetState(state)) {
        Close();
        return kQueryPortOpenFailed;
    }
    ce::CommTimeouts timeouts;
    // Each Read waits at most 25 ms, so ReadFor's loop keeps control of the time.
    timeouts.readTotalTimeoutConstant = kPortTimeoutMs;
    timeouts.writeTotalTimeoutConstant = kPortTimeoutMs;
    handle_.SetTimeouts(timeouts);
    handle_.ClearErrors();
    handle_.SetupQueues(kQueueBytes, kQueueBytes);
    // After DTR rises, a successful Open always blocks for kSettleMs.
    handle_.SetDtr(true);
    ce::Sleep(kSettleMs);
    return kQueryOk;
}

void ReceiverPort::Close() {
    handle_.Close();
    lines_.clear();
    pending_.clear();
}

// Reads in at least one pass until `milliseconds` have passed; unsigned tick subtraction survives
// wraparound. Complete lines go to lines_ and the unfinished tail stays in pending_. For example,
// "A\r\nB\r\nC" yields "A" and "B" and leaves "C". Returns false on the first failed read.
bool ReceiverPort::ReadFor(uint32_t milliseconds) {
    const uint32_t start = ce::GetTickCount();
    std::array<char, kReadChunk> chunk{};
    do {
        uint32_t read = 0;
        if (!handle_.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), read)) return false;
        // The text ends at a zero byte, as the receiver's output is taken as a C string.
        const void* zero = std::memchr(chunk.data(), 0, read);
        pending_.append(chunk.data(), zero ? static_cast<const char*>(zero) - chunk.data() : read);
        const size_t lastEnd = pending_.rfind("\r\n");
        if (lastEnd != std::string::npos) {
            size_t from = 0;
            for (size_t end = pending_.find("\r\n"); end != std::string::npos && end <= lastEnd;
                 end = pending_.find("\r\n", from)) {
                lines_.push_back(pending_.substr(from, end - from));
                from = end + 2;
            }
            pending_.erase(0, lastEnd + 2);
        }
        ce::Sleep(kReadPauseMs);
    } while (ce::GetTickCount() - start < milliseconds);
    return true;
}

// Waits up to kQueryTimeoutMs in slices of kReadSliceMs. Lines before the reply are dropped, and
// lines after it stay queued for the next call.
int ReceiverPort::QueryFirmwareVersion(std::string& version) {
    version.clear();
    uint32_t written = 0;
    if (!handle_.Write(kInfoCommand, sizeof kInfoCommand - 1, written)) return kQueryWriteFailed;
    const uint32_t start = ce::GetTickCount();
    while (ce::GetTickCount() - start < kQueryTimeoutMs) {
        if (!ReadFor(kReadSliceMs)) return kQueryReadFailed;
        while (!lines_.empty()) {
            const std::string line = std::move(lines_.front());
            lines_.pop_front();
            if (line.size() >= kMinReplyChars && line.rfind(kInfoReply, 0) == 0) {
                version = VersionField(line);
                return version.empty() ? kQueryEmptyVersion : kQueryOk;
            }
        }
    }
    return kQueryNoReply;
}

// Splits the reply at commas and returns field 7, counted from 0 with "$>JI" as field 0. For
// "$>JI,a,b,c,d,e,f,V" it returns "V". Nothing after a final comma adds an empty field.
std::string VersionField(const std::string& reply) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma = reply.find(','); comma != std::string::npos; comma = reply.find(',', from)) {
        fields.push_back(reply.substr(from, comma - from));
        from = comma + 1;
    }
    if (from < reply.size()) fields.push_back(reply.substr(from));
    return fields.size() > kVersionFieldIndex ? fields[kVersionFieldIndex] : std::string();
}

}  // namespace rcvtool
