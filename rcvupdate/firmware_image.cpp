// Firmware file checks: the first eight bytes name the platform; markers inside carry the versions and type.
#include "rcvupdate/firmware_image.h"

#include <zlib.h>

#include <cstring>

namespace rcvupdate {
namespace {

struct PlatformEntry {
    char tag[5];
    uint32_t firstAddress;
    uint32_t secondAddress;
};

constexpr uint8_t kBranchWord[4] = {0x00, 0x00, 0x00, 0xEA};
constexpr PlatformEntry kPlatforms[] = {
    {"PXA1", 0x100000, 0x300000}, {"DRG2", 0x8000, 0x80000},   {"MX31", 0x60000, 0x240000},
    {"OMAP", 0x80000, 0x800000},  {"SITA", 0x80000, 0x800000}, {"IMX6", 0x80000, 0x580000},
};
constexpr char kAppVersionMarker[] = "HIRAVO.THISISTHEAPPVERSION->";
constexpr char kHardwareMarker[] = "HARDWAREVRSION->";
constexpr size_t kMaxTextChars = 63;

// Reads on until the marker has passed; a byte that breaks a partial match is not tried again as its start.
bool SkipPastMarker(ByteSource& source, const char* marker) {
    const size_t length = std::strlen(marker);
    size_t matched = 0;
    uint8_t byte = 0;
    while (source.ReadByte(byte)) {
        if (byte == static_cast<uint8_t>(marker[matched])) {
            if (++matched == length) return true;
        } else {
            matched = 0;
        }
    }
    return false;
}

// Appends bytes up to the next zero byte (or the end of the file), keeping at most 63 characters.
void CopyText(ByteSource& source, std::array<char, 64>& text, size_t& used) {
    uint8_t byte = 0;
    while (source.ReadByte(byte) && byte != 0) {
        if (used < kMaxTextChars) text[used++] = static_cast<char>(byte);
    }
    text[used] = '\0';
}

// The version digits after the marker: "123" becomes 12.3, a leading 0 is dropped ("0512" becomes 5.12).
bool ReadAppVersion(ByteSource& source, std::array<char, 64>& text) {
    for (;;) {
        if (!SkipPastMarker(source, kAppVersionMarker)) return false;
        uint8_t first = 0;
        if (!source.ReadByte(first)) return false;
        if (first == 0) continue;
        size_t used = 0;
        if (first != '0') text[used++] = static_cast<char>(first);
        uint8_t second = 0;
        if (source.ReadByte(second) && second != 0) {
            text[used++] = static_cast<char>(second);
            text[used++] = '.';
            CopyText(source, text, used);
        }
        text[used] = '\0';
        return true;
    }
}

bool ReadHardware(ByteSource& source, FirmwareImageInfo& info) {
    for (;;) {
        if (!SkipPastMarker(source, kHardwareMarker)) return false;
        uint8_t letters[3] = {};
        if (!source.ReadByte(letters[0])) return false;
        if (letters[0] == 0) continue;
        for (int i = 1; i < 3; ++i) {
            if (!source.ReadByte(letters[i]) || letters[i] == 0) return false;
        }
        info.receiverCode = ReceiverCodeOf(letters);
        for (int i = 0; i < 2; ++i) {
            uint8_t byte = 0;
            if (!source.ReadByte(byte) || byte == 0) return false;
        }
        size_t used = 0;
        CopyText(source, info.hardwareVersionText, used);
        return true;
    }
}

bool ReadPlatform(ByteSource& source, FirmwareImageInfo& info) {
    uint8_t head[8] = {};
    for (uint8_t& byte : head) {
        if (!source.ReadByte(byte)) return false;
    }
    if (std::memcmp(head, kBranchWord, 4) != 0) return false;
    for (const auto& entry : kPlatforms) {
        if (std::memcmp(head + 4, entry.tag, 4) == 0) {
            info.firstAddress = entry.firstAddress;
            info.secondAddress = entry.secondAddress;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ScanFirmware(ByteSource& source, FirmwareImageInfo& info) {
    if (!ReadPlatform(source, info) || !ReadAppVersion(source, info.appVersionText)) return false;
    source.Rewind();
    return ReadHardware(source, info);
}

bool FirmwareCrc(ByteSource& source, uint32_t& crc) {
    source.Rewind();
    // zlib complements the register on the way in and out; complementing around the call gives the plain
    // register that starts at 0.
    uLong zlibCrc = ~uLong{0} & 0xFFFFFFFFu;
    uint8_t chunk[256];
    uint32_t left = source.GetSize();
    bool complete = true;
    while (left > 0 && complete) {
        uInt filled = 0;
        while (filled < sizeof chunk && filled < left) {
            if (!source.ReadByte(chunk[filled])) {
                complete = false;
                break;
            }
            ++filled;
        }
        zlibCrc = crc32(zlibCrc, chunk, filled);
        left -= filled;
    }
    crc = static_cast<uint32_t>(~zlibCrc & 0xFFFFFFFFu);
    source.Rewind();
    return complete;
}

}  // namespace rcvupdate
