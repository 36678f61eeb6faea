// parameter.dll of the simulated terminal: the BIOS parameter block lives in <state>/param.bin, always a
// whole block of 1256 bytes. A new copy is written beside it and renamed over it, so that a reader (or a
// power loss) meets either the old block or the new one, never a mix.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/terminal.h"
#include "sim/terminal/profile_text.h"
#include "sim/terminal/terminal_devices.h"

namespace kvsim {
namespace {

constexpr int32_t kDefaultParameterVersion = 8;

// Offsets of the fields that a new block is given.
constexpr size_t kBios2Size = 0;
constexpr size_t kChecksum = 4;
constexpr size_t kVersion = 8;
constexpr size_t kBootMode = 32;
constexpr size_t kBootDelay = 36;
constexpr size_t kHostName = 40;
constexpr size_t kHostNameSize = 64;
constexpr size_t kBootServerIp = 104;
constexpr size_t kImageStart = 108;
constexpr size_t kImageMarker = 112;
constexpr size_t kProductionVariant = 276;
constexpr size_t kProductionExt = 592;
constexpr size_t kSerialTextSize = 10;

constexpr uint32_t kBios2SizeValue = 0x8000;
constexpr int32_t kBootModeValue = 1;
constexpr int32_t kBootDelayValue = 3;
constexpr uint32_t kBootServerIpValue = 0xC0A8000A;  // 192.168.0.10
constexpr uint32_t kImageStartValue = 0x340000;
constexpr uint32_t kImageMarkerValue = 0x3014FFF1;
// The production data exists from the versions that the terminal reports as 7 on.
constexpr int32_t kFirstVersionWithProductionExt = 6;

std::string ParameterFile(const std::string& stateDir) { return stateDir + "/param.bin"; }

void Put32(ParameterImage& block, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put16(ParameterImage& block, size_t offset, uint16_t value) {
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutText(ParameterImage& block, size_t offset, size_t capacity, const std::string& text) {
    std::memcpy(&block[offset], text.data(), std::min(text.size(), capacity));
}

uint8_t ProfileByte(std::string_view key) { return static_cast<uint8_t>(ProfileInteger(key, 0)); }

void PutProductionExt(ParameterImage& block) {
    block[kProductionExt + 0] = ProfileByte("parameter.number_a");
    block[kProductionExt + 1] = ProfileByte("parameter.number_b");
    PutText(block, kProductionExt + 2, kSerialTextSize,
            DecodeEscapes(ce::ProfileValue("parameter.serial_text")));
    std::string letter = DecodeEscapes(ce::ProfileValue("parameter.serial_letter"));
    block[kProductionExt + 12] = letter.empty() ? 0 : static_cast<uint8_t>(letter[0]);
    block[kProductionExt + 13] = ProfileByte("parameter.serial_c");
    Put16(block, kProductionExt + 14, static_cast<uint16_t>(ProfileInteger("parameter.serial_d", 0)));
}

// Writes the whole block to a file of its own beside param.bin and makes it durable; its name, or empty.
std::string WriteFreshCopy(const std::string& stateDir, const ParameterImage& block) {
    static std::atomic<unsigned> copies{0};
    const std::string fresh = ParameterFile(stateDir) + "." + std::to_string(getpid()) + "." +
                              std::to_string(copies.fetch_add(1)) + ".new";
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < block.size()) {
        ssize_t written = write(fd, block.data() + done, block.size() - done);
        if (written == 0) errno = ENOSPC;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    bool stored = done == block.size() && fsync(fd) == 0;
    stored = close(fd) == 0 && stored;
    if (!stored) {
        int reason = errno;
        std::remove(fresh.c_str());
        errno = reason;
        return "";
    }
    return fresh;
}

// Replaces param.bin by the block in one rename: a reader meets the old block or the new one.
bool StoreBlock(const std::string& stateDir, const ParameterImage& block) {
    const std::string fresh = WriteFreshCopy(stateDir, block);
    if (fresh.empty()) return false;
    if (std::rename(fresh.c_str(), ParameterFile(stateDir).c_str()) != 0) {
        int reason = errno;
        std::remove(fresh.c_str());
        errno = reason;
        return false;
    }
    return true;
}

// Stores the block only when there is none yet, also when another process boots the same terminal.
bool StoreFirstBlock(const std::string& stateDir, const ParameterImage& block) {
    const std::string fresh = WriteFreshCopy(stateDir, block);
    if (fresh.empty()) return false;
    bool created = link(fresh.c_str(), ParameterFile(stateDir).c_str()) == 0 || errno == EEXIST;
    std::remove(fresh.c_str());
    return created;
}

}  // namespace

size_t ParameterLength(int32_t version) {
    switch (version) {
        case 3:
            return 432;
        case 4:
            return 444;
        case 7:
            return 1104;
        default:
            return kParameterBufferSize;
    }
}

uint16_t ParameterChecksumOf(const uint8_t* block, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i != kChecksum && i != kChecksum + 1) sum += block[i];
    }
    return static_cast<uint16_t>(~sum);
}

// The checksum field of the stored block (0 when there is none).
uint16_t StoredChecksum(const std::string& stateDir) {
    uint8_t field[2] = {};
    FILE* file = std::fopen(ParameterFile(stateDir).c_str(), "rb");
    if (file && std::fseek(file, kChecksum, SEEK_SET) == 0 && std::fread(field, 1, 2, file) != 2)
        field[0] = field[1] = 0;
    if (file) std::fclose(file);
    return static_cast<uint16_t>(field[0] | field[1] << 8);
}

ParameterImage NewParameterBlock() {
    ParameterImage block{};
    const auto version = static_cast<int32_t>(ProfileInteger("parameter.version", kDefaultParameterVersion));
    Put32(block, kBios2Size, kBios2SizeValue);
    Put32(block, kVersion, static_cast<uint32_t>(version));
    Put32(block, kBootMode, static_cast<uint32_t>(kBootModeValue));
    Put32(block, kBootDelay, static_cast<uint32_t>(kBootDelayValue));
    PutText(block, kHostName, kHostNameSize - 1,
            "KVRIM-" + DecodeEscapes(ce::ProfileValue("parameter.serial_text")));
    Put32(block, kBootServerIp, kBootServerIpValue);
    Put32(block, kImageStart, kImageStartValue);
    Put32(block, kImageMarker, kImageMarkerValue);
    Put32(block, kProductionVariant,
          static_cast<uint32_t>(ProfileInteger("parameter.production_variant", 0)));
    if (version >= kFirstVersionWithProductionExt) PutProductionExt(block);
    const size_t length = ParameterLength(version);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(length), block.end(), 0);
    Put16(block, kChecksum, ParameterChecksumOf(block.data(), length));
    return block;
}

bool PrepareParameterBlock(const std::string& stateDir) {
    if (access(ParameterFile(stateDir).c_str(), F_OK) == 0) return true;
    return StoreFirstBlock(stateDir, NewParameterBlock());
}

}  // namespace kvsim

extern "C" int ReadParameterBuffer(int index, void* buffer) {
    using namespace kvsim;
    if (buffer == nullptr || index != 0) {
        ce::SetLastError(ce::kErrorInvalidParameter);
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, kParameterBufferSize);
    FILE* file = std::fopen(ParameterFile(ce::Terminal().stateDir).c_str(), "rb");
    size_t got = file ? std::fread(bytes, 1, kParameterBufferSize, file) : 0;
    if (file) std::fclose(file);
    if (got < kParameterBufferSize) {
        ce::DebugPrint(u"simulator: param.bin holds %d of %d bytes, the rest reads 0", static_cast<int>(got),
                       static_cast<int>(kParameterBufferSize));
    }
    if (!file) ce::SetLastError(ce::kErrorFileNotFound);
    return file ? 0 : -1;
}

extern "C" int WriteParameterBuffer(int index, const void* block) {
    using namespace kvsim;
    if (block == nullptr || index != 0) {
        ce::SetLastError(ce::kErrorInvalidParameter);
        return -1;
    }
    // Only the version's length is taken from the caller, whose buffer may be no longer than that.
    int32_t version = 0;
    std::memcpy(&version, static_cast<const uint8_t*>(block) + kVersion, sizeof version);
    ParameterImage stored{};
    std::memcpy(stored.data(), block, ParameterLength(version));
    uint16_t checksumBefore = StoredChecksum(ce::Terminal().stateDir);
    if (!StoreBlock(ce::Terminal().stateDir, stored)) {
        ce::DebugPrint(u"simulator: param.bin could not be written: %hs", std::strerror(errno));
        ce::SetLastError(ce::kErrorWriteFault);
        return -1;
    }
    // The checksum field the block held before: a flash operation sums the changed block with it, so a
    // reader of param.bin needs it to check the new checksum.
    char written[64];
    std::snprintf(written, sizeof written, "parameter write 0x%04x", checksumBefore);
    ce::LogEvent(written);
    return 0;
}
