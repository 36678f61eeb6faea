// nand.dll of the simulated terminal: the flash is <state>/nand.img, byte for byte; with nand.short_file the
// file holds the flash only up to its last written byte and every address past its end is erased. A
// configured verify fault (faults.nand_verify) makes the read-backs of a write at one address differ, counted
// in <state>/faults.state so that a later process sees how many were used. A write outside the part of the
// flash that the running operation may write is a flash fault (sim/terminal/flash_map.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/terminal.h"
#include "sim/terminal/flash_map.h"
#include "sim/terminal/profile_text.h"
#include "sim/terminal/terminal_devices.h"

namespace kvsim {
namespace {

constexpr size_t kEraseBlock = size_t{1024} * 1024;
constexpr uint8_t kErased = 0xFF;

// Closes the descriptor on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

// A terminal that is thrown away after its run (the model matrix's) is spared writing out an erased flash.
bool ShortFlashFile() { return ProfileFlag("nand.short_file", false); }

std::string FlashFile(const std::string& stateDir) { return stateDir + "/nand.img"; }

bool InFlash(uint32_t address, uint32_t length) {
    return static_cast<uint64_t>(address) + length <= TerminalFlashSize();
}

bool WriteAll(int fd, const uint8_t* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t written = pwrite(fd, data, length, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// Reads what the file holds; flash beyond the file's end reads as erased.
bool ReadAll(int fd, uint8_t* buffer, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t got = pread(fd, buffer, length, offset);
        if (got < 0) return false;
        if (got == 0) {
            std::memset(buffer, kErased, length);
            return true;
        }
        buffer += got;
        length -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// faults.nand_verify "ADDRESS:COUNT".
struct VerifyFault {
    uint32_t address = 0;
    long long count = 0;
    std::string text;
};

// A profile value "ADDRESS:NUMBER"; none when empty or malformed (with a debug line naming `form`).
std::optional<std::pair<uint32_t, long long>> AddressPair(const char* key, const char* form,
                                                          long long numberLimit) {
    std::string text = ce::ProfileValue(key);
    if (text.empty()) return std::nullopt;
    size_t colon = text.find(':');
    long long address = colon == std::string::npos ? -1 : ParseNumber(text.substr(0, colon), -1);
    long long number = colon == std::string::npos ? -1 : ParseNumber(text.substr(colon + 1), -1);
    if (address < 0 || address > 0xFFFFFFFFLL || number < 0 || number > numberLimit) {
        ce::DebugPrint(u"simulator: %hs \"%s\" is not %hs, ignored", key, text, form);
        return std::nullopt;
    }
    return std::make_pair(static_cast<uint32_t>(address), number);
}

std::optional<VerifyFault> ConfiguredFault() {
    auto pair = AddressPair("faults.nand_verify", "ADDRESS:COUNT", INT64_MAX);
    if (!pair) return std::nullopt;
    return VerifyFault{pair->first, pair->second, ce::ProfileValue("faults.nand_verify")};
}

// faults.nand_misdirect "ADDRESS:TARGET": every access that begins at ADDRESS reaches TARGET instead, as on a
// flash whose address lines fail; the write of an operation then lands in another part of the flash.
uint32_t Misdirected(uint32_t address) {
    auto pair = AddressPair("faults.nand_misdirect", "ADDRESS:TARGET", 0xFFFFFFFFLL);
    return pair && pair->first == address ? static_cast<uint32_t>(pair->second) : address;
}

// A write outside the part of the flash that the running operation may write is carried out as the terminal
// would, and reported in events.log.
void ReportFlashFault(uint32_t address, uint32_t length) {
    if (auto fault = FlashFault(ce::RunningFlashOperation(), address, length, TerminalFlashSize()))
        ce::LogEvent(*fault);
}

// The persistent fault counter: how many read-backs were spoiled and whether a write is waiting for one.
struct FaultCounter {
    long long used = 0;
    bool armed = false;
};

enum class FlashAccess { Write, Read };

// Updates the counter for an access at the fault's address under a file lock; true when this read-back
// must differ.
bool CountFaultAccess(const VerifyFault& fault, FlashAccess access) {
    FileDescriptor fd(open(ce::StateFile("faults.state").c_str(), O_RDWR | O_CREAT, 0644));
    if (!fd.ok() || flock(fd.get(), LOCK_EX) != 0) return false;
    char stored[512] = {};
    ssize_t got = pread(fd.get(), stored, sizeof stored - 1, 0);
    FaultCounter counter;
    std::string content(stored, got > 0 ? static_cast<size_t>(got) : 0);
    size_t lineEnd = content.find('\n');
    if (lineEnd != std::string::npos && content.substr(0, lineEnd) == fault.text) {
        long long used = 0;
        int armed = 0;
        if (sscanf(content.c_str() + lineEnd + 1, "%lld %d", &used, &armed) == 2)
            counter = {used, armed != 0};
    }
    bool spoil = false;
    if (access == FlashAccess::Write) {
        counter.armed = counter.used < fault.count;
    } else if (counter.armed) {
        spoil = true;
        ++counter.used;
        counter.armed = false;
    }
    std::string updated =
        fault.text + "\n" + std::to_string(counter.used) + " " + (counter.armed ? "1" : "0") + "\n";
    if (ftruncate(fd.get(), 0) != 0 ||
        !WriteAll(fd.get(), reinterpret_cast<const uint8_t*>(updated.data()), updated.size(), 0)) {
        return false;
    }
    return spoil;
}

bool FaultHits(uint32_t address, FlashAccess access) {
    std::optional<VerifyFault> fault = ConfiguredFault();
    return fault && fault->address == address && CountFaultAccess(*fault, access);
}

int RefuseAccess(const char* what, uint32_t address, uint32_t length) {
    ce::DebugPrint(u"simulator: nand %hs of %u bytes at 0x%08x refused", what, length, address);
    ce::SetLastError(ce::kErrorInvalidParameter);
    return -1;
}

// A host failure behind the flash (a full disk, nand.img that is no file): the caller gets the platform's
// error, the debug output the host's reason.
int FailAccess(const char* what, uint32_t address, uint32_t length, uint32_t error) {
    ce::DebugPrint(u"simulator: nand %hs of %u bytes at 0x%08x failed: nand.img: %hs", what, length, address,
                   std::strerror(errno));
    ce::SetLastError(error);
    return -1;
}

// Opens nand.img for writing, under its lock, with every address below `writeAt` present in the file: a file
// shorter than that is extended with erased bytes, up to the flash's size (or only up to `writeAt` with
// nand.short_file). Held until the descriptor closes, so that a process booting the same terminal never
// erases what another one writes.
FileDescriptor OpenFlash(const std::string& stateDir, uint32_t writeAt) {
    FileDescriptor fd(open(FlashFile(stateDir).c_str(), O_RDWR | O_CREAT, 0644));
    struct stat info {};
    if (!fd.ok() || flock(fd.get(), LOCK_EX) != 0 || fstat(fd.get(), &info) != 0) return FileDescriptor(-1);
    const uint64_t size = ShortFlashFile() ? writeAt : TerminalFlashSize();
    if (static_cast<uint64_t>(info.st_size) >= size) return fd;
    const std::vector<uint8_t> erased(kEraseBlock, kErased);
    for (uint64_t offset = static_cast<uint64_t>(info.st_size); offset < size; offset += kEraseBlock) {
        size_t length = static_cast<size_t>(std::min<uint64_t>(kEraseBlock, size - offset));
        if (!WriteAll(fd.get(), erased.data(), length, static_cast<off_t>(offset))) return FileDescriptor(-1);
    }
    return fd;
}

}  // namespace

bool PrepareFlash(const std::string& stateDir) { return OpenFlash(stateDir, 0).ok(); }

}  // namespace kvsim

extern "C" int nand_write_range(uint32_t address, uint32_t flags, uint32_t length, const void* data) {
    using namespace kvsim;
    address = Misdirected(address);
    if ((data == nullptr && length > 0) || !InFlash(address, length))
        return RefuseAccess("write", address, length);
    const std::string stateDir = ce::Terminal().stateDir;
    FileDescriptor fd = OpenFlash(stateDir, address);
    if (!fd.ok() || !WriteAll(fd.get(), static_cast<const uint8_t*>(data), length, address))
        return FailAccess("write", address, length, ce::kErrorWriteFault);
    FaultHits(address, FlashAccess::Write);
    ReportFlashFault(address, length);
    // What a run wrote, for kvrim-sim --changes.
    char written[64];
    std::snprintf(written, sizeof written, "flash write 0x%x 0x%x", address, length);
    ce::LogEvent(written);
    return 0;
}

extern "C" int nand_read_range(uint32_t address, uint32_t flags, uint32_t length, void* buffer) {
    using namespace kvsim;
    address = Misdirected(address);
    if ((buffer == nullptr && length > 0) || !InFlash(address, length))
        return RefuseAccess("read", address, length);
    FileDescriptor fd(open(FlashFile(ce::Terminal().stateDir).c_str(), O_RDONLY));
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (!fd.ok()) {
        std::memset(bytes, kErased, length);
    } else if (!ReadAll(fd.get(), bytes, length, address)) {
        return FailAccess("read", address, length, ce::kErrorReadFault);
    }
    if (length > 0 && FaultHits(address, FlashAccess::Read)) bytes[0] ^= 0xFF;
    return 0;
}
