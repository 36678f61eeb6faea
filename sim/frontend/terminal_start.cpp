/*
 * Checks everything a front end needs before booting a terminal, then holds the state folder for
 * one terminal at a time. TerminalStartProblem goes in a fixed order, stick, state folder,
 * profile, --set overrides, each value's range and finally disk space for the flash, and returns
 * the first complaint without creating anything. HoldStateFolder creates the folder and takes an
 * exclusive flock on a lock file whose descriptor stays open and is named in an environment
 * variable, so that programs started by this process, which inherit the descriptor, recognise the
 * hold as their own instead of refusing.
 */
#include "sim/frontend/terminal_start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "platform/host.h"
#include "sim/frontend/option_values.h"
#include "sim/terminal/flash_map.h"

namespace kvsim {
namespace {

namespace fs = std::filesystem;

// Lives inside the state folder; its content is the holder's process number, written after the
// lock is taken.
constexpr char kLockFile[] = "terminal.lock";
// The descriptor of the hold, passed to the programs that a front end starts.
constexpr char kLockVariable[] = "KVRIM_STATE_LOCK";

// The range of a numeric profile value: what the simulated devices can hold and the terminal can show.
struct ValueRange {
    const char* key;
    long long min;
    long long max;
};

constexpr long long kMaxU32 = 0xFFFFFFFFLL;
// Keys absent from this table are not range-checked here; production_variant spans both the signed
// and the unsigned 32-bit ranges, so either spelling of the same value is accepted.
constexpr ValueRange kValueRanges[] = {
    {"display.width", 1, 4096},
    {"display.height", 1, 4096},
    {"display.bpp", 1, 32},
    {"keyboard.type", 0, 2},
    {"keyboard.init_failures", 0, 1000},
    {"nand.size", 1, 1LL << 32},  // flash addresses are 32 bits
    {"nand.short_file", 0, 1},
    {"parameter.version", 3, 8},
    {"parameter.production_variant", -(1LL << 31), kMaxU32},
    {"parameter.number_a", 0, 255},
    {"parameter.number_b", 0, 255},
    {"parameter.serial_c", 0, 255},
    {"parameter.serial_d", 0, 65535},
    {"bios.present", 0, 1},
    {"bios.get_info", 0, 1},
    {"bios.init", 0, 1},
    {"bios.hw_info", 0, kMaxU32},
    {"bios.display_base", 0, kMaxU32},
    {"bios.display_type", 0, 255},
    {"bios.can1", 0, 255},
    {"bios.can2", 0, 255},
    {"bios.can1_end", 0, 255},
    {"bios.can2_end", 0, 255},
    {"arm7.present", 0, 1},
    {"arm7.function", 0, 1},
};

// Colour depths that a display of the terminal can have.
constexpr long long kBitsPerPixel[] = {1, 2, 4, 8, 16, 24, 32};

// Follows symbolic links, so `info` describes the target, and a dangling link counts as not
// existing.
bool Exists(const std::string& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

// The nearest folder that exists at or above PATH.
fs::path ExistingAncestor(fs::path path) {
    // Errors are ignored throughout; the loop stops at the filesystem root, which has no relative
    // part, so "/a/b/c" with only "/a" present yields "/a".
    std::error_code error;
    path = fs::absolute(path, error);
    while (!fs::exists(path, error) && path.has_relative_path()) path = path.parent_path();
    return path;
}

std::string StateFolderProblem(const std::string& stateDir) {
    struct stat info {};
    if (Exists(stateDir, info)) {
        if (!S_ISDIR(info.st_mode)) return "--state " + stateDir + " is not a folder";
        if (::access(stateDir.c_str(), W_OK | X_OK) != 0) return "--state " + stateDir + " can't be written";
        return "";
    }
    // All missing levels will be created under this ancestor, so it alone must be a folder that
    // can be written and entered.
    fs::path ancestor = ExistingAncestor(stateDir);
    struct stat above {};
    if (!Exists(ancestor.string(), above) || !S_ISDIR(above.st_mode) ||
        ::access(ancestor.c_str(), W_OK | X_OK) != 0) {
        return "--state " + stateDir + " can't be created: " + ancestor.string() +
               " is not a writable folder";
    }
    return "";
}

// The profile's own values: the state folder's profile when the terminal exists, else the file it will be
// made from.
std::optional<ce::host::ProfileValues> ProfileOf(const TerminalRequest& request, std::string& complaint) {
    // A --profile is checked even when the terminal already has its own profile.ini, so a bad
    // --profile is refused for an existing terminal too, although that file is what is then read.
    std::string source;
    if (request.profile) {
        source = ce::host::ProfileSourceFile(*request.profile);
        if (source.empty()) {
            complaint = "--profile " + *request.profile + ": neither a profile file nor the name of one";
            return std::nullopt;
        }
        std::string unreadable;
        if (!ReadInputFile("--profile", source, unreadable)) {
            complaint = unreadable;
            return std::nullopt;
        }
    }
    std::string own = request.stateDir + "/profile.ini";
    struct stat info {};
    // The state folder's own profile wins over --profile, so an existing terminal keeps the
    // settings it was made with and only --set can change them.
    if (Exists(own, info)) {
        source = own;
    } else if (source.empty()) {
        // Asked with an empty name; an empty answer means there is no default, and a new terminal
        // then needs --profile.
        source = ce::host::ProfileSourceFile("");
        if (source.empty()) {
            complaint = "no default profile for the new terminal " + request.stateDir + "; give --profile";
            return std::nullopt;
        }
    }
    auto text = ReadInputFile("profile", source, complaint);
    if (!text) return std::nullopt;
    return ce::host::ParseProfileText(*text);
}

// The first table entry with this key decides and ends the check; a key outside the table falls
// through to the fault and serial checks, and any other key passes unchecked.
std::string ValueProblem(const std::string& key, const std::string& value) {
    std::string complaint;
    for (const ValueRange& range : kValueRanges) {
        if (key != range.key) continue;
        auto number = ReadInteger(key, value, range.min, range.max, complaint);
        if (!number) return complaint;
        if (key == "display.bpp" && std::find(std::begin(kBitsPerPixel), std::end(kBitsPerPixel), *number) ==
                                        std::end(kBitsPerPixel)) {
            return "display.bpp needs 1, 2, 4, 8, 16, 24 or 32, not \"" + value + "\"";
        }
        return "";
    }
    // "0x100:3" passes; a missing colon or either half out of range gives this one message,
    // replacing the narrower complaint ReadInteger left.
    if (key == "faults.nand_verify" && !value.empty()) {
        size_t colon = value.find(':');
        if (colon == std::string::npos ||
            !ReadInteger(key + " address", value.substr(0, colon), 0, kMaxU32, complaint) ||
            !ReadInteger(key + " count", value.substr(colon + 1), 0, kMaxU32, complaint)) {
            return "faults.nand_verify needs ADDRESS:COUNT, not \"" + value + "\"";
        }
    }
    struct stat info {};
    // rfind at position 0 is a prefix test; a serial path that does not exist passes, and only an
    // existing one that is not a character device is refused.
    if (key.rfind("serial.com", 0) == 0 && !value.empty() && Exists(value, info) && !S_ISCHR(info.st_mode)) {
        return key + " " + value + " is not a serial device";
    }
    return "";
}

// A new or larger flash is written out in full (but for a short flash file, which grows as it is written):
// the disk must hold what it adds.
std::string FlashSpaceProblem(const std::string& stateDir, const ce::host::ProfileValues& values) {
    auto found = values.find("nand.size");
    auto shortFile = values.find("nand.short_file");
    std::string complaint;
    // Runs after ValueProblem has accepted nand.size, so the value_or(0) below only stands for a
    // value that failed to parse, and 0 is never larger than the present image, so no space is
    // asked for.
    long long size = static_cast<long long>(kDefaultFlashSize);
    if (found != values.end())
        size = ReadInteger("nand.size", found->second, 1, 1LL << 32, complaint).value_or(0);
    struct stat image {};
    std::string flash = stateDir + "/nand.img";
    if (Exists(flash, image) && !S_ISREG(image.st_mode)) return "nand.img in " + stateDir + " is not a file";
    long long present = Exists(flash, image) ? static_cast<long long>(image.st_size) : 0;
    // Nothing is added when the image is already at least this size, or when a short flash file
    // grows only as it is written.
    if (size <= present || (shortFile != values.end() && shortFile->second == "1")) return "";
    struct statvfs disk {};
    // The folder may not exist yet, so free space is asked of the nearest existing ancestor; when
    // statvfs fails no complaint is raised.
    if (::statvfs(ExistingAncestor(stateDir).c_str(), &disk) != 0) return "";
    // Blocks available to unprivileged processes times the fragment size; a 256 MiB flash over a
    // 64 MiB image needs 192 MiB of this.
    long long free = static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
    if (size - present <= free) return "";
    return "nand.size " + std::to_string(size) + " needs " + std::to_string(size - present) +
           " bytes more on the disk of " + stateDir + ", which has " + std::to_string(free) + " free";
}

}  // namespace

std::string TerminalStartProblem(const TerminalRequest& request) {
    if (request.stick) {
        struct stat info {};
        if (!Exists(*request.stick, info)) return "--stick " + *request.stick + ": no such folder";
        if (!S_ISDIR(info.st_mode)) return "--stick " + *request.stick + " is not a folder";
    }
    if (std::string problem = StateFolderProblem(request.stateDir); !problem.empty()) return problem;
    std::string complaint;
    auto values = ProfileOf(request, complaint);
    if (!values) return complaint;
    // The dot must come before '=' and not first: "display.width=320" passes, "width=3" and "=a.b"
    // are refused; overrides are applied in order, so a later --set of the same key wins.
    for (const std::string& set : request.sets) {
        size_t dot = set.find('.');
        size_t assign = set.find('=');
        if (dot == std::string::npos || assign == std::string::npos || dot > assign || dot == 0)
            return "--set needs section.key=value, not \"" + set + "\"";
        for (auto& [key, value] : ce::host::ParseProfileOverrides(set)) (*values)[key] = value;
    }
    // Values from the profile file are checked as well as those from --set, and the first problem
    // stops the check.
    for (const auto& [key, value] : *values) {
        if (std::string problem = ValueProblem(key, value); !problem.empty()) return problem;
    }
    return FlashSpaceProblem(request.stateDir, *values);
}

std::string HoldStateFolder(const std::string& stateDir) {
    if (!ce::host::MakeFolders(stateDir)) return "can't create the state folder " + stateDir;
    std::string lockPath = stateDir + "/" + kLockFile;
    struct stat lockFile {};
    // A program started under the hold finds the descriptor number in the variable; it counts as
    // held only when that descriptor refers to this very lock file, same device and inode, so an
    // unrelated or stale number falls through to taking the lock afresh.
    if (const char* inherited = std::getenv(kLockVariable); inherited && Exists(lockPath, lockFile)) {
        struct stat held {};
        int fd = std::atoi(inherited);
        if (::fstat(fd, &held) == 0 && held.st_dev == lockFile.st_dev && held.st_ino == lockFile.st_ino)
            return "";
    }
    // Opened without close-on-exec so started programs inherit it; flock belongs to the open file
    // description, which inherited copies share, so the hold lasts while any of them stays open.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);  // kept open, and inherited, until the end
    if (fd < 0) return "can't create " + lockPath + ": " + std::strerror(errno);
    // LOCK_NB makes a held folder an immediate refusal rather than a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char holder[32] = {};
        // Reads at most 31 bytes of the holder's process number, leaving room in the zero-filled
        // buffer; an empty or unreadable file leaves the process number out of the message.
        ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        std::string by = got > 0 ? " (process " + std::string(holder, static_cast<size_t>(got)) + ")" : "";
        return "the terminal " + stateDir + " is in use by another program" + by;
    }
    // The holder's number only makes a refusal clearer; the hold stands without it.
    std::string pid = std::to_string(::getpid());
    // Truncation first removes a longer number left by an earlier holder.
    [[maybe_unused]] bool noted = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) > 0;
    ::setenv(kLockVariable, std::to_string(fd).c_str(), 1);
    return "";
}

}  // namespace kvsim
