// Opening the receiver's serial device for one run, alone.
#include "sim/rcvupdate-cmd/port_claim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rcvupdate_cmd {
namespace {

constexpr const char* kLockFolders[] = {"/run/lock", "/var/lock"};
constexpr char kDialoutHint[] =
    " (is your user in the 'dialout' group? sudo usermod -aG dialout $USER, then log in again)";

// KVRIM_LOCK_DIR is used whenever it is set and non-empty, even if it is not a directory.
// Otherwise the first entry of kLockFolders that stat reports as a directory is used. An empty
// result makes TakeLockFile go on without a lock file.
std::string LockFolder() {
    if (const char* folder = std::getenv("KVRIM_LOCK_DIR"); folder && *folder) return folder;
    for (const char* folder : kLockFolders) {
        struct stat info {};
        if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) return folder;
    }
    return {};
}

// "LCK..ttyUSB0" for /dev/ttyUSB0; a device below /dev/pts gives "LCK..pts_3".
std::string LockName(const std::string& device) {
    // realpath resolves links, so two names for one device give the same lock name. When realpath
    // fails, the name as given is used.
    char resolved[PATH_MAX];
    std::string name = realpath(device.c_str(), resolved) ? resolved : device;
    // Under /dev only the prefix is dropped, so /dev/pts/3 keeps "pts/3" and its slash becomes
    // '_'. Other paths keep their last part, and a name without '/' is kept whole because npos + 1
    // wraps to 0.
    name = name.rfind("/dev/", 0) == 0 ? name.substr(5) : name.substr(name.rfind('/') + 1);
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

// The process named in a lock file, 0 when the file names none.
pid_t LockHolder(const std::string& path) {
    // A missing or unreadable file counts as naming no process.
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    long pid = 0;
    if (std::fscanf(file, "%ld", &pid) != 1) pid = 0;
    std::fclose(file);
    // Empty text, text that is not a number, and a value that is zero, negative or above INT_MAX
    // all give 0, which TakeLockFile treats as a stale lock.
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 only checks whether the process exists. EPERM means it exists under another user, so it
// still counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::string OpenProblem(const std::string& device, int error) {
    std::string text = "cannot open " + device + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) text += kDialoutHint;
    if (error == EBUSY) text += " (another program holds it in exclusive mode)";
    return text;
}

}  // namespace

// Returns false only when a live process holds the lock. Every other failure sets lockNote_ and
// returns true, so the run continues without a lock file.
bool PortClaim::TakeLockFile(const std::string& device, std::string& problem) {
    const std::string folder = LockFolder();
    if (folder.empty()) {
        lockNote_ = "no lock folder (/run/lock, /var/lock): the port is held without a lock file";
        return true;
    }
    const std::string path = folder + "/" + LockName(device);
    // Two attempts, so that a stale file found on the first can be removed and the O_EXCL create
    // retried once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes the create atomic: of two runs racing for the same name, only one gets the
        // file.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            // The PID goes right-aligned in ten columns with a newline: pid 4321 gives "
            // 4321\n", 11 bytes.
            const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            const bool written = write(fd, text, static_cast<size_t>(length)) == length;
            close(fd);
            if (!written) {
                // A partly written file would name no process and look stale to the next run, so
                // it is removed.
                unlink(path.c_str());
                break;
            }
            lockFile_ = path;
            return true;
        }
        if (errno != EEXIST) break;
        const pid_t holder = LockHolder(path);
        if (holder != 0 && Alive(holder)) {
            problem =
                device + " is in use by process " + std::to_string(holder) + " (lock file " + path + ")";
            return false;
        }
        unlink(path.c_str());  // left behind by a run that ended without cleaning up
    }
    lockNote_ =
        "cannot make the lock file " + path + ": " + std::strerror(errno) + "; the port is held without one";
    return true;
}

// Release comes first, so claiming again drops any earlier device. Every failure after the lock
// file is taken calls Release, which removes that file again.
bool PortClaim::Claim(const std::string& device, std::string& problem) {
    Release();
    struct stat info {};
    if (stat(device.c_str(), &info) != 0) {
        problem = OpenProblem(device, errno);
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        problem = device + " is not a serial device (not a terminal)";
        return false;
    }
    if (!TakeLockFile(device, problem)) return false;
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK keeps open from
    // waiting on modem lines.
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        problem = OpenProblem(device, errno);
        Release();
        return false;
    }
    if (!isatty(fd_)) {
        problem = device + " is not a serial device (not a terminal)";
        Release();
        return false;
    }
    // LOCK_NB makes a lock held by another process fail at once instead of waiting.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        problem = device + " is in use by another program";
        Release();
        return false;
    }
    ioctl(fd_, TIOCEXCL);
    // The settings are saved only after every check passes, so Release and RunsAt put the line
    // back as Claim found it.
    ce::host::SaveLine(fd_, saved_);
    return true;
}

// Needs a claimed device. Whatever SetLineRate reports, the saved settings are restored
// afterwards.
bool PortClaim::RunsAt(uint32_t rate) {
    const bool taken = ce::host::SetLineRate(fd_, rate);
    ce::host::RestoreLine(fd_, saved_);
    return taken;
}

// Each step checks its own state, so this works on an unclaimed object and when called twice.
void PortClaim::Release() {
    if (fd_ >= 0) {
        ce::host::RestoreLine(fd_, saved_);
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        fd_ = -1;
    }
    saved_.valid = false;
    // Only a lock file this object wrote in full is removed; lockFile_ is set only after the write
    // succeeded.
    if (!lockFile_.empty()) unlink(lockFile_.c_str());
    lockFile_.clear();
}

}  // namespace rcvupdate_cmd
