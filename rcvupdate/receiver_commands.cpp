// Command-mode dialogue with the receiver.
#include "rcvupdate/receiver_commands.h"

#include <array>
#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"

namespace rcvupdate {
namespace {

// One row of the type table: three letters plus a terminator, so ReceiverLettersOf can return the
// letters as a C string.
struct TypeEntry {
    char letters[4];
    ReceiverCode code;
};

// Both lookups scan this table linearly; every code and every letter triple appears once, so each
// direction gives at most one match.
constexpr TypeEntry kReceiverTypes[] = {
    {"RKA", 1}, {"RK1", 2}, {"RKK", 3}, {"RK2", 5}, {"TM2", 6}, {"TM3", 7}, {"TM4", 8}, {"TM5", 9},
};

constexpr char kConnectCommand[] = "\r\n$JCONN,X\r\n$JOFF\r\n";
constexpr char kIdentifyCommand[] = "\r\n$JT\r\n";
constexpr char kPrompt[] = "$>\r\n";
constexpr char kIdentifyReply[] = "$>JT,";
constexpr char kLineEnd[] = "\r\n";

// Read wait per byte inside WaitForSequence; the caller's timeoutMs sets the overall deadline, and
// the short wait keeps that deadline checked often.
constexpr uint32_t kSequenceByteTimeoutMs = 50;
constexpr uint32_t kTextByteTimeoutMs = 1000;
constexpr uint32_t kSearchReplyTimeoutMs = 150;
// Full rounds over kSearchRates: with six rates and a 150 ms prompt wait each, a silent receiver
// costs about 16 × 6 × 150 ms ≈ 14.4 s before SearchBaud gives up.
constexpr int kSearchPasses = 16;
constexpr uint32_t kSearchRates[] = {19200, 115200, 57600, 9600, 38400, 14400};
constexpr uint32_t kIdentifyTimeoutMs = 1000;
constexpr uint32_t kTypeLetterTimeoutMs = 100;
constexpr uint32_t kLineEndTimeoutMs = 100;
constexpr size_t kReplyBufferBytes = 32;
constexpr char16_t kRateSkippedFormat[] =
    u"baud search: the port cannot run %u baud, that probe is skipped\r\n";

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// The signed difference tolerates the 32-bit tick counter wrapping: a tick of 0xFFFFFFF0 plus 0x20
// gives a deadline of 0x10, and at tick 0xFFFFFFF8 the difference is −24, so the deadline has not
// passed yet; at tick 0x11 it is 1 and has passed.
bool TickPassed(uint32_t deadline) { return static_cast<int32_t>(ce::GetTickCount() - deadline) > 0; }

// Whether the collected reply holds `text`.
bool Contains(const std::array<uint8_t, kReplyBufferBytes>& buffer, size_t count, const char* text) {
    const size_t length = std::strlen(text);
    // Tries each start where the whole text still fits within the first count bytes; a count
    // shorter than the text gives no match.
    for (size_t start = 0; start + length <= count; ++start) {
        if (std::memcmp(buffer.data() + start, text, length) == 0) return true;
    }
    return false;
}

// The connect text at the port's current rate, then the prompt.
bool Hail(SerialLink& link, uint32_t timeoutMs) {
    // Goes out at the rate the port has now; Connect and SearchBaud set that rate beforehand.
    link.WriteString(kConnectCommand);
    link.Flush();
    // The prompt is four bytes: '$', '>', CR, LF.
    return WaitForSequence(link, Bytes(kPrompt), 4, timeoutMs);
}

}  // namespace

ReceiverCode ReceiverCodeOf(const uint8_t* letters) {
    for (const auto& entry : kReceiverTypes) {
        // Exactly three bytes are compared, so the caller's letters need no terminator.
        if (std::memcmp(entry.letters, letters, 3) == 0) return entry.code;
    }
    return kUnknownReceiver;
}

const char* ReceiverLettersOf(ReceiverCode code) {
    for (const auto& entry : kReceiverTypes) {
        if (entry.code == code) return entry.letters;
    }
    return nullptr;
}

bool WaitForSequence(SerialLink& link, const uint8_t* expected, uint32_t length, uint32_t timeoutMs) {
    // The deadline may wrap like the tick counter; TickPassed allows for that.
    const uint32_t deadline = ce::GetTickCount() + timeoutMs;
    uint32_t matched = 0;
    do {
        uint8_t byte = 0;
        // A read timeout or error only loops again; the partial match is kept until the deadline.
        if (link.ReadByte(byte, kSequenceByteTimeoutMs) == kLinkOk) {
            if (byte == expected[matched]) {
                if (++matched == length) return true;
            } else {
                matched = 0;
            }
        }
    } while (!TickPassed(deadline));
    return false;
}

bool WaitForText(SerialLink& link, const char* text, uint32_t timeoutMs) {
    const size_t length = std::strlen(text);
    const uint32_t deadline = ce::GetTickCount() + timeoutMs;
    std::array<uint8_t, kReplyBufferBytes> buffer{};
    size_t count = 0;
    bool collecting = false;
    do {
        uint8_t byte = 0;
        // A failed read also keeps the loop running until the deadline.
        if (link.ReadByte(byte, kTextByteTimeoutMs) != kLinkOk) continue;
        if (!collecting) {
            // Bytes before a '$' are dropped, so the text is only looked for inside a reply that
            // starts with '$'.
            if (byte != '$') continue;
            collecting = true;
            count = 0;
        }
        buffer[count++] = byte;
        // The whole collected reply is searched again after each byte, so the text can also sit
        // after a later '$' inside the same collection.
        if (count >= length && Contains(buffer, count, text)) return true;
        if (count < buffer.size()) continue;
        // A full buffer without the text: go on from a later reply start, if one was received.
        collecting = false;
        // Example: with 32 bytes and the next '$' at index 20, bytes 20 to 31 become the first 12.
        // With no later '$', collecting stops until a new '$' arrives, which resets count.
        for (size_t start = 1; start < count; ++start) {
            if (buffer[start] == '$') {
                std::memmove(buffer.data(), buffer.data() + start, count - start);
                count -= start;
                collecting = true;
                break;
            }
        }
    } while (!TickPassed(deadline));
    return false;
}

// Unlike SearchBaud, GetBaud is not checked here: for a rate the port does not take, the hail goes
// out at the rate the port already had.
bool Connect(SerialLink& link, uint32_t rate, uint32_t timeoutMs) {
    link.SetBaud(rate);
    return Hail(link, timeoutMs);
}

// The first answer returns with the port left at that rate; otherwise the port ends at the last
// rate it accepted.
bool SearchBaud(SerialLink& link) {
    for (int pass = 0; pass < kSearchPasses; ++pass) {
        for (uint32_t rate : kSearchRates) {
            link.SetBaud(rate);
            // A probe at a rate the port cannot run would go out at the previous rate: it is left out.
            if (link.GetBaud() != rate) {
                // Logged in the first pass only, so a rate the port cannot run is reported once
                // rather than sixteen times.
                if (pass == 0) ce::DebugPrint(kRateSkippedFormat, rate);
                continue;
            }
            if (Hail(link, kSearchReplyTimeoutMs)) return true;
        }
    }
    return false;
}

bool QueryTypeLetters(SerialLink& link, TypeLetters& letters) {
    link.WriteString(kIdentifyCommand);
    link.Flush();
    // The reply head is five bytes up to and including the comma; the type letters follow it
    // directly.
    if (!WaitForSequence(link, Bytes(kIdentifyReply), 5, kIdentifyTimeoutMs)) return false;
    // Each letter must arrive within 100 ms; if one does not, letters is left partly filled and
    // the call fails.
    for (uint8_t& letter : letters) {
        if (link.ReadByte(letter, kTypeLetterTimeoutMs) != kLinkOk) return false;
    }
    // Only a CR LF within 100 ms after the letters makes the query a success.
    return WaitForSequence(link, Bytes(kLineEnd), 2, kLineEndTimeoutMs);
}

ReceiverCode Identify(SerialLink& link) {
    TypeLetters letters{};
    // A failed query and letters missing from the table both give kUnknownReceiver.
    return QueryTypeLetters(link, letters) ? ReceiverCodeOf(letters.data()) : kUnknownReceiver;
}

}  // namespace rcvupdate
