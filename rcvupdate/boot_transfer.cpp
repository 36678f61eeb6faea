// The boot-loader session: every frame is acknowledged by the receiver before the next one goes out.
#include "rcvupdate/boot_transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/clock.h"

namespace rcvupdate {
namespace {

constexpr char kOutputOffCommand[] = "\r\n$JOFF\r\n";
constexpr char kBaud19200Command[] = "\r\n$JBAUD,19200\r\n";
constexpr char kBootCommand[] = "\r\n$JBOOT\r\n";
constexpr char kPrompt[] = "$>\r\n";
// Up to 10 tries of 2000 ms each, so one prompt wait can last about 20 seconds.
constexpr int kPromptAttempts = 10;
constexpr uint32_t kPromptTimeoutMs = 2000;
constexpr uint32_t kBaudSwitchWaitMs = 100;
constexpr uint32_t kBootLoaderRate = 19200;
// kFastRate must equal kFastRateFactor times kRateStep (12 × 9600 = 115200). The reply to a rate
// query starts the transfer only at exactly this rate.
constexpr uint32_t kFastRate = 115200;
constexpr uint8_t kFastRateFactor = 12;  // the boot loader counts rates in steps of 9600
constexpr uint32_t kRateStep = 9600;

// Frame header layout: start byte, three 0xFF, length at 4, sequence at 6, checksum at 8, type at
// 12, parameter at 13, and a reply's status at 14. All fields are little-endian and the header is
// 16 bytes. A command frame adds only the end byte (17), a start frame a 4-byte value (21), and a
// data frame an address, a count and the payload (24 + payload + 1).
constexpr uint8_t kFrameStart = 0x02;
constexpr uint8_t kFrameEnd = 0x03;
constexpr size_t kHeaderBytes = 16;
constexpr uint16_t kCommandFrameBytes = std::tuple_size<CommandFrameBytes>::value;
constexpr uint16_t kStartFrameBytes = 21;
constexpr uint16_t kDataFrameOverhead = 25;
// The first 16 bytes of the stream are the info block, so the first data frame carries only 240
// bytes of the file.
constexpr uint32_t kMaxPayload = 256;
constexpr uint32_t kInfoBlockBytes = 16;
constexpr uint32_t kStartValueMode0 = 0x00060001;
constexpr uint32_t kStartValueMode1 = 0x00040007;

constexpr uint8_t kMsgReady7 = 7;
constexpr uint8_t kMsgReady8 = 8;
constexpr uint8_t kMsg9 = 9;
constexpr uint8_t kMsg10 = 10;
constexpr uint8_t kMsgStart = 21;
constexpr uint8_t kMsgFinish = 22;
constexpr uint8_t kMsgData = 23;
constexpr uint8_t kMsgRateQuery = 27;
constexpr uint8_t kMsgRateSet = 28;
constexpr uint8_t kAnswerTo9 = 8;
constexpr uint8_t kAnswerTo10 = 9;

// A read waits up to 1000 ms per byte, and the session ends after 10000 ms without a handled
// frame.
constexpr uint32_t kByteTimeoutMs = 1000;
constexpr uint32_t kSilenceLimitMs = 10000;
constexpr unsigned kFramesPerReport = 5;
constexpr int kMaxResends = 10;

void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The whole header is zeroed first, so the checksum and status fields are zero when SealFrame sums
// the frame.
void BeginFrame(uint8_t* frame, uint16_t length, uint16_t sequence, uint8_t type, uint8_t parameter) {
    std::memset(frame, 0, kHeaderBytes);
    frame[0] = kFrameStart;
    frame[1] = frame[2] = frame[3] = 0xFF;
    PutLe16(frame + 4, length);
    PutLe16(frame + 6, sequence);
    frame[12] = type;
    frame[13] = parameter;
}

// Ends the frame and stores the sum of all its bytes (taken while the checksum field is still zero).
void SealFrame(uint8_t* frame, uint16_t length) {
    // The end byte is written before the sum is taken, so it is counted too.
    frame[length - 1] = kFrameEnd;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum += frame[i];
    PutLe32(frame + 8, sum);
}

// "12.3" gives 123 and "5.12" gives 51: the version times ten, fraction dropped.
uint32_t VersionNumber(const char* text) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = std::min<uint64_t>(value * 10 + (*text - '0'), std::numeric_limits<uint32_t>::max());
    }
    value *= 10;
    if (text[0] == '.' && text[1] >= '0' && text[1] <= '9') value += text[1] - '0';
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Unsigned subtraction stays correct when the tick counter wraps past zero.
bool TickPassed(uint32_t since, uint32_t limitMs) { return ce::GetTickCount() - since > limitMs; }

bool AwaitPrompt(SerialLink& link) {
    for (int attempt = 0; attempt < kPromptAttempts; ++attempt) {
        link.WriteString(kOutputOffCommand);
        link.Flush();
        if (WaitForText(link, kPrompt, kPromptTimeoutMs)) return true;
    }
    return false;
}

}  // namespace

// The order matters. The rate command goes out at the old rate, and the pause lets it reach the
// receiver before the host switches to 19200. The second prompt wait then confirms that both ends
// talk at the new rate before the boot command is sent.
bool EnterBootLoader(SerialLink& link) {
    if (!AwaitPrompt(link)) return false;
    link.WriteString(kBaud19200Command);
    link.Flush();
    ce::Sleep(kBaudSwitchWaitMs);
    link.SetBaud(kBootLoaderRate);
    if (!AwaitPrompt(link)) return false;
    link.WriteString(kBootCommand);
    link.Flush();
    return true;
}

bool Transfer(SerialLink& link, ByteSource& source, ReceiverCode receiver, int mode,
              ProgressCallback progress) {
    BootTransfer transfer(link, source, progress);
    return transfer.Run(receiver, mode);
}

bool BootTransfer::Run(ReceiverCode receiver, int mode) {
    image_ = FirmwareImageInfo{};
    Report(kStageFileCheck);
    source_.Rewind();
    // A file that fails the scan, a file built for another receiver, or a mode other than 0 or 1
    // is reported and rejected before anything is sent.
    if (!ScanFirmware(source_, image_) || image_.receiverCode != receiver || (mode != 0 && mode != 1)) {
        Report(kStageFileRejected);
        return false;
    }
    // Mode 0 writes from the platform's first address and mode 1 from the second. The source is
    // rewound because the scan left it past the hardware marker.
    const uint32_t baseAddress = mode == 0 ? image_.firstAddress : image_.secondAddress;
    source_.Rewind();
    return RunBootLoader(mode, baseAddress, VersionNumber(image_.appVersionText.data()));
}

bool BootTransfer::RunBootLoader(int mode, uint32_t baseAddress, uint32_t versionNumber) {
    mode_ = mode;
    baseAddress_ = baseAddress;
    versionNumber_ = versionNumber;
    // complete_ starts true, and only a give-up finish clears it.
    done_ = finishSent_ = false;
    complete_ = true;
    sequence_ = 0;
    retries_ = 0;
    offset_ = 0;
    rxFrame_.fill(0);
    Report(kStageEnterBootLoader);
    EnterBootLoader(link_);  // a receiver that did not follow shows up as silence below
    // This puts the host at 19200 even when entering failed before the rate change, so the loop
    // listens at the boot loader's rate.
    if (link_.GetBaud() != kBootLoaderRate) link_.SetBaud(kBootLoaderRate);
    return ReceiveLoop();
}

bool BootTransfer::ReceiveLoop() {
    uint32_t lastActivity = ce::GetTickCount();
    Report(kStageTransfer);
    size_t count = 0;
    bool frameOpen = false;
    unsigned framesHandled = 0;
    for (;;) {
        uint8_t byte = 0;
        if (link_.ReadByte(byte, kByteTimeoutMs) == kLinkOk) {
            if (!frameOpen && byte == kFrameStart) {
                rxFrame_.fill(0);
                count = 0;
                frameOpen = true;
            }
            // Bytes between frames (receiver text, line noise) belong to no frame and are dropped.
            if (frameOpen) rxFrame_[count++] = byte;
            // After 17 bytes, a frame counts as complete at the first end byte; the length field
            // is not used. Any other byte, or a frame type HandleMessage does not know, goes to
            // Realign.
            if (frameOpen && count >= kCommandFrameBytes) {
                if (byte == kFrameEnd && HandleMessage()) {
                    lastActivity = ce::GetTickCount();
                    if (++framesHandled % kFramesPerReport == 0) Report(stage_);
                    if (done_) {
                        Report(kStageFinished);
                        // This is true only if the host sent its finish and never gave up.
                        return finishSent_ && complete_;
                    }
                    frameOpen = false;
                    count = 0;
                } else {
                    frameOpen = Realign(count);
                }
            }
        }
        if (TickPassed(lastActivity, kSilenceLimitMs)) {
            Report(kStageSilence);
            // If a finish was already sent, silence ends the session with its outcome. Otherwise
            // the host gives up with a failing finish.
            if (finishSent_) return complete_;
            SendFinish(false);
            return false;
        }
    }
}

// Goes on from the next frame start inside what was collected; a start further on may belong to the frame
// that begins there (a sequence number of 2, for one). A flood without a frame end is dropped before it could
// overrun the buffer. Returns whether a frame is still open.
bool BootTransfer::Realign(size_t& count) {
    for (size_t i = 1; i < count; ++i) {
        if (rxFrame_[i] == kFrameStart) {
            std::memmove(rxFrame_.data(), rxFrame_.data() + i, count - i);
            count -= i;
            return true;
        }
    }
    if (count < rxFrame_.size()) return true;
    count = 0;
    return false;
}

bool BootTransfer::HandleMessage() {
    const uint8_t type = rxFrame_[12];
    const uint8_t parameter = rxFrame_[13];
    // In data replies, status 0 moves on to the next piece and any other value resends the current
    // one.
    const uint16_t status = static_cast<uint16_t>(rxFrame_[14] | (rxFrame_[15] << 8));
    const uint32_t rate = link_.GetBaud();
    switch (type) {
        case kMsgReady7:
        case kMsgReady8:
            SendCommand(kMsgRateQuery, 0);
            return true;
        case kMsg9:
            SendCommand(kAnswerTo9, 0);
            return true;
        case kMsg10:
            SendCommand(kAnswerTo10, 0);
            return true;
        case kMsgStart:
            if (status == 0) SendData(true, 0);
            return true;
        case kMsgFinish:
            done_ = true;
            return true;
        case kMsgData:
            SendData(false, status);
            return true;
        // Rate negotiation at 19200 runs like this. The query reply asks for factor 12. The
        // rate-set reply with parameter 12 switches the host to 115200 and queries again. That
        // query's reply, now at 115200, sends the start frame. A rate-set reply with parameter 0,
        // or one that matches the current rate, starts at once.
        case kMsgRateQuery:
            if (rate == kBootLoaderRate) {
                SendCommand(kMsgRateSet, kFastRateFactor);
            } else if (rate == kFastRate) {
                SendStart();
            }
            return true;
        case kMsgRateSet:
            if (parameter == 0 || rate == parameter * kRateStep) {
                SendStart();
            } else {
                link_.SetBaud(parameter * kRateStep);
                SendCommand(kMsgRateQuery, 0);
            }
            return true;
        default:
            return false;
    }
}

void BootTransfer::SendData(bool first, uint16_t status) {
    const uint32_t size = source_.GetSize();
    // The first piece resets the counters and fills the info block: bytes 0 to 3 are zero, then
    // the version, the file size and the CRC. It then sends stream offset 0. A file that reads
    // short makes the host give up.
    if (first) {
        retries_ = 0;
        sequence_ = 0;
        offset_ = 0;
        infoBlock_.fill(0);
        PutLe32(infoBlock_.data() + 4, versionNumber_);
        PutLe32(infoBlock_.data() + 8, size);
        Report(kStageChecksum);
        uint32_t crc = 0;
        const bool fileComplete = FirmwareCrc(source_, crc);
        PutLe32(infoBlock_.data() + 12, crc);
        Report(kStageTransfer);
        if (!fileComplete || !BuildDataFrame()) SendFinish(false);
        return;
    }
    // Example with a 1000-byte file (a 1016-byte stream): pieces go out at 0, 256, 512 and 768,
    // the last one 248 bytes. The ack at 768 gives offset 1024, and 1024 − 16 = 1008 ≥ 1000, so
    // the finish follows.
    if (status == 0) {
        retries_ = 0;
        offset_ += kMaxPayload;
        ++sequence_;
        if (offset_ - kInfoBlockBytes >= size) {
            SendFinish(true);
        } else if (!BuildDataFrame()) {
            SendFinish(false);
        }
        return;
    }
    // Each non-zero status resends the stored frame. The 11th in a row resends once more and then
    // gives up.
    ++retries_;
    if (txLength_ > 0) {
        link_.Write(txFrame_.data(), txLength_);
        link_.Flush();
    }
    if (retries_ > kMaxResends) SendFinish(false);
}

// Builds and sends the frame at `offset_`; false (nothing sent) when the file has become shorter than it was.
bool BootTransfer::BuildDataFrame() {
    const uint32_t streamLength = source_.GetSize() + kInfoBlockBytes;
    // offset_ counts into the stream, which is the info block followed by the file. The target
    // address is the base address plus that offset.
    const uint32_t count = std::min(kMaxPayload, streamLength - offset_);
    const auto length = static_cast<uint16_t>(count + kDataFrameOverhead);
    uint8_t* frame = txFrame_.data();
    BeginFrame(frame, length, sequence_, kMsgData, 0);
    PutLe32(frame + 16, baseAddress_ + offset_);
    PutLe32(frame + 20, count);
    uint8_t* payload = frame + 24;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t position = offset_ + i;
        if (position < kInfoBlockBytes) {
            payload[i] = infoBlock_[position];
        } else if (!source_.ReadByte(payload[i])) {
            // Setting txLength_ to 0 keeps a later resend from sending a half-built frame.
            txLength_ = 0;
            return false;
        }
    }
    SealFrame(frame, length);
    txLength_ = length;
    link_.Write(frame, length);
    link_.Flush();
    return true;
}

CommandFrameBytes CommandFrame(uint8_t command, uint8_t parameter) {
    CommandFrameBytes frame{};
    BeginFrame(frame.data(), kCommandFrameBytes, 0, command, parameter);
    SealFrame(frame.data(), kCommandFrameBytes);
    return frame;
}

void BootTransfer::SendCommand(uint8_t command, uint8_t parameter) {
    const CommandFrameBytes frame = CommandFrame(command, parameter);
    link_.Write(frame.data(), kCommandFrameBytes);
    link_.Flush();
}

void BootTransfer::SendStart() {
    uint8_t frame[kStartFrameBytes];
    BeginFrame(frame, kStartFrameBytes, 0, kMsgStart, 0);
    PutLe32(frame + 16, mode_ == 0 ? kStartValueMode0 : kStartValueMode1);
    SealFrame(frame, kStartFrameBytes);
    link_.Write(frame, kStartFrameBytes);
    link_.Flush();
}

// `complete`: the last frame was acknowledged. A finish after giving up ends the session as a failure.
void BootTransfer::SendFinish(bool complete) {
    if (!complete) complete_ = false;
    SendCommand(kFinishCommand, 0);
    finishSent_ = true;
}

void BootTransfer::Report(int stage) {
    stage_ = stage;
    if (progress_ == nullptr) return;
    // This is the share of the stream sent, capped at 100; for example, offset 512 of 1016 reports
    // 50. It is computed in 64 bits so that offset × 100 cannot overflow.
    const uint64_t streamLength = uint64_t{source_.GetSize()} + kInfoBlockBytes;
    const uint64_t percent = std::min<uint64_t>(uint64_t{offset_} * 100 / streamLength, 100);
    progress_(stage, static_cast<int>(percent));
}

}  // namespace rcvupdate
