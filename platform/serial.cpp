// Serial ports on POSIX termios. The device behind "COMn:" comes from the profile (serial.COMn); waits are
// simulated milliseconds turned into host time through the platform's time scale.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/serial_line.h"
#include "platform/terminal.h"

namespace ce {
namespace {

using HostClock = std::chrono::steady_clock;

// SerialPort wraps a non-blocking descriptor that is either opened from the device the profile
// names or duplicated from one a host tool registered. The descriptor is locked exclusively and
// set raw. Timeouts live only in the object, and ReadLine and WriteLine apply them by looping over
// non-blocking transfers and waiting with ppoll against host deadlines turned from simulated
// milliseconds. Frame settings live in termios, merged with the kept state by GetState. An
// optional global observer hears each transfer, each rate change and the bytes moved.
constexpr uint32_t kCommStateLength = 28;
// A line whose other end is gone delivers nothing; it is polled at this host interval instead of spinning.
constexpr auto kHungUpPoll = std::chrono::milliseconds(5);

// A pseudo-terminal has no modem lines; that is no error.
void SetModemLine(int fd, int line, bool on) { ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); }

// Atomic so that SetSerialObserver can swap it while other threads use it; each use loads it once
// and calls through that copy.
std::atomic<host::SerialObserver*> observer{nullptr};

struct ProvidedDevice {
    unsigned port;
    int fd;
};
std::mutex providedMutex;
// Holds at most one entry per port, since ProvideSerialDevice erases the old one first. Open works
// on a duplicate, so closing a SerialPort leaves the registered descriptor open.
std::vector<ProvidedDevice> provided;

// Set to -2 so it differs from the -1 of a failed duplicate.
constexpr int kNotProvided = -2;

// A duplicate of the device a host tool opened for PORT (-1 when that failed), kNotProvided when it provided
// none.
int ProvidedDuplicate(unsigned port) {
    std::lock_guard<std::mutex> lock(providedMutex);
    for (const auto& entry : provided) {
        if (entry.port == port) return fcntl(entry.fd, F_DUPFD_CLOEXEC, 0);
    }
    return kNotProvided;
}

void NoteTransfer() {
    if (auto* watcher = observer.load()) watcher->BeforeTransfer();
}

// 100 simulated ms at scale 2 gives 2e8 ns of host time, rounded to whole nanoseconds.
HostClock::duration HostDuration(uint64_t simulatedMs) {
    const double ns = static_cast<double>(simulatedMs) * TimeScale() * 1e6;
    return std::chrono::duration_cast<HostClock::duration>(std::chrono::nanoseconds(std::llround(ns)));
}

// The port number of "COMn:", 0 when the name is no port name.
unsigned PortNumber(WStringView name) {
    // Takes COM in any case, then digits, then optionally a colon as the last character: com3:
    // gives 3 and COM12 gives 12, while COM, COM3x and COM3:x give 0. Digits stop once the number
    // reaches 1000, so COM10000 leaves a digit behind and gives 0.
    if (name.size() < 4 || WToUpper(name[0]) != u'C' || WToUpper(name[1]) != u'O' ||
        WToUpper(name[2]) != u'M')
        return 0;
    unsigned number = 0;
    size_t i = 3;
    for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9' && number < 1000; ++i)
        number = number * 10 + (name[i] - u'0');
    if (i == 3) return 0;
    if (i < name.size() && !(name[i] == u':' && i + 1 == name.size())) return 0;
    return number;
}

enum class Wait { Ready, TimedOut, HungUp };

// Waits until the descriptor is readable (or writable) or the host deadline passes. A line whose other end is
// gone reports itself ready at once; that is told apart so the caller does not spin on it.
Wait WaitReady(int fd, short events, HostClock::time_point deadline, bool forever) {
    pollfd entry{fd, events, 0};
    for (;;) {
        timespec wait{};
        timespec* waitPointer = nullptr;
        // The time left is recomputed on each pass, so a signal that interrupts ppoll does not
        // restart the full wait.
        if (!forever) {
            const auto left = deadline - HostClock::now();
            if (left <= HostClock::duration::zero()) return Wait::TimedOut;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            waitPointer = &wait;
        }
        const int ready = ppoll(&entry, 1, waitPointer, nullptr);
        // A result without the asked event carries only hang-up, error or invalid flags, and is
        // reported as a hung-up line.
        if (ready > 0) return (entry.revents & events) ? Wait::Ready : Wait::HungUp;
        if (ready == 0) return Wait::TimedOut;
        // Any ppoll error other than an interrupted call is treated as a hung-up line.
        if (errno != EINTR) return Wait::HungUp;
    }
}

// Sleeps at most kHungUpPoll, and never past the deadline unless it waits forever.
void SleepUntil(HostClock::time_point deadline, bool forever) {
    const auto until =
        forever ? HostClock::now() + kHungUpPoll : std::min(deadline, HostClock::now() + kHungUpPoll);
    std::this_thread::sleep_until(until);
}

}  // namespace

namespace host {

void SetSerialObserver(SerialObserver* watcher) { observer = watcher; }

// A negative fd only withdraws the port's entry.
void ProvideSerialDevice(unsigned port, int fd) {
    std::lock_guard<std::mutex> lock(providedMutex);
    provided.erase(std::remove_if(provided.begin(), provided.end(),
                                  [port](const ProvidedDevice& entry) { return entry.port == port; }),
                   provided.end());
    if (fd >= 0) provided.push_back({port, fd});
}

}  // namespace host

SerialPort::~SerialPort() { Close(); }

// The moved-from port gets fd -1, so its destructor closes nothing.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(other.fd_), timeouts_(other.timeouts_), kept_(other.kept_) {
    other.fd_ = -1;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        timeouts_ = other.timeouts_;
        kept_ = other.kept_;
        other.fd_ = -1;
    }
    return *this;
}

namespace {

// The terminal's error codes can't tell a missing device from a file that is no serial line: the debug
// output says which it was.
bool RefuseOpen(WStringView deviceName, const std::string& reason, uint32_t error, int fd = -1) {
    if (fd >= 0) ::close(fd);
    DebugPrint(u"serial: %s can't be opened: %hs", deviceName, reason);
    SetLastError(error);
    return false;
}

}  // namespace

bool SerialPort::Open(WStringView deviceName) {
    Close();
    // A registered device takes precedence over the profile's serial.COMn. A name that is no port
    // name reaches the profile check with an empty device and fails as file not found.
    const unsigned port = PortNumber(deviceName);
    int fd = port ? ProvidedDuplicate(port) : kNotProvided;
    std::string device = "the device a host tool provided";
    if (fd == kNotProvided) {
        device = port ? ProfileValue("serial.COM" + std::to_string(port)) : std::string();
        if (device.empty()) return RefuseOpen(deviceName, "the profile names no device", kErrorFileNotFound);
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    // When duplicating a registered device failed, fd is -1 and errno comes from fcntl.
    if (fd < 0)
        return RefuseOpen(deviceName, device + ": " + std::strerror(errno),
                          errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
    // The port is not shared: a second opener is refused as on the terminal.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return RefuseOpen(deviceName, device + " is in use", kErrorSharingViolation, fd);
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return RefuseOpen(deviceName, device + " is no serial line", kErrorAccessDenied, fd);
    // Raw mode with VMIN and VTIME at 0 makes read return at once with whatever is waiting, or 0
    // bytes when nothing is; ReadLine does the timing.
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &line);
    fd_ = fd;
    // Timeouts start all at zero, which makes Read wait until the whole length has arrived.
    timeouts_ = CommTimeouts{};
    kept_ = CommState{};
    // Opening a host serial line raises DTR and RTS.
    kept_.dtrControl = kDtrControlEnable;
    kept_.rtsControl = kRtsControlEnable;
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SerialPort::SetupQueues(uint32_t /*receiveBytes*/, uint32_t /*transmitBytes*/) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;  // the host driver keeps queues of its own size
}

bool SerialPort::Purge(uint32_t flags) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const bool receive = flags & (kPurgeRxAbort | kPurgeRxClear);
    const bool transmit = flags & (kPurgeTxAbort | kPurgeTxClear);
    // Abort and clear flags are treated alike: any receive flag flushes input, any transmit flag
    // flushes output, and both together flush both.
    if (receive || transmit) tcflush(fd_, receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH);
    return true;
}

bool SerialPort::GetTimeouts(CommTimeouts& timeouts) const {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    timeouts = timeouts_;
    return true;
}

bool SerialPort::SetTimeouts(const CommTimeouts& timeouts) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    timeouts_ = timeouts;
    return true;
}

bool SerialPort::GetState(CommState& state) const {
    termios line{};
    if (fd_ < 0 || tcgetattr(fd_, &line) != 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Starting from the kept state keeps the DTR and RTS controls last set when the modem lines
    // can't be read.
    state = kept_;
    state.length = kCommStateLength;
    state.baudRate = host::LineRate(fd_);
    switch (line.c_cflag & CSIZE) {
        case CS5:
            state.byteSize = 5;
            break;
        case CS6:
            state.byteSize = 6;
            break;
        case CS7:
            state.byteSize = 7;
            break;
        default:
            state.byteSize = 8;
            break;
    }
    state.parity = !(line.c_cflag & PARENB) ? kNoParity : (line.c_cflag & PARODD) ? kOddParity : kEvenParity;
    state.stopBits = (line.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    state.parityCheck = line.c_iflag & INPCK;
    state.outxCtsFlow = line.c_cflag & CRTSCTS;
    state.outX = line.c_iflag & IXON;
    state.inX = line.c_iflag & IXOFF;
    state.binary = true;  // the line is always raw
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) == 0) {  // a pseudo-terminal has no modem lines to tell
        state.dtrControl = (lines & TIOCM_DTR) ? kDtrControlEnable : kDtrControlDisable;
        state.rtsControl = (lines & TIOCM_RTS) ? kRtsControlEnable : kRtsControlDisable;
    }
    return true;
}

bool SerialPort::SetState(const CommState& state) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    termios line{};
    // All checks happen before anything changes: a rate the line accepts, 5 to 8 data bits, a
    // known parity and one or two stop bits.
    const bool frameOk = state.byteSize >= 5 && state.byteSize <= 8 && state.parity <= kEvenParity &&
                         (state.stopBits == kOneStopBit || state.stopBits == kTwoStopBits);
    if (!host::LineTakesRate(fd_, state.baudRate) || !frameOk || tcgetattr(fd_, &line) != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const termios before = line;
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // byteSize 5 to 8 indexes kSizes 0 to 3, so 7 selects CS7.
    line.c_cflag |= kSizes[state.byteSize - 5];
    if (state.parity != kNoParity) line.c_cflag |= PARENB;
    if (state.parity == kOddParity) line.c_cflag |= PARODD;
    if (state.stopBits == kTwoStopBits) line.c_cflag |= CSTOPB;
    if (state.outxCtsFlow) line.c_cflag |= CRTSCTS;
    line.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (state.parityCheck) line.c_iflag |= INPCK;
    if (state.outX) line.c_iflag |= IXON;
    if (state.inX) line.c_iflag |= IXOFF;
    if (tcsetattr(fd_, TCSANOW, &line) != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!host::SetLineRate(fd_, state.baudRate)) {
        // When the rate can't be set, the frame goes back to its earlier termios, so a failed call
        // leaves the line as it was.
        tcsetattr(fd_, TCSANOW, &before);
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (auto* watcher = observer.load()) watcher->RateSet(state.baudRate);
    kept_ = state;
    // Any control value other than disable raises the line.
    SetModemLine(fd_, TIOCM_DTR, state.dtrControl != kDtrControlDisable);
    SetModemLine(fd_, TIOCM_RTS, state.rtsControl != kRtsControlDisable);
    return true;
}

bool SerialPort::SetDtr(bool on) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    SetModemLine(fd_, TIOCM_DTR, on);
    return true;
}

bool SerialPort::ClearErrors() {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;  // the host reports no pending line errors through the port
}

// done counts the bytes actually read even when a timeout ends the read early. The result is then
// still true; only a read fault gives false.
bool SerialPort::Read(void* buffer, uint32_t length, uint32_t& done) {
    done = 0;
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    NoteTransfer();
    const bool read = ReadLine(buffer, length, done);
    if (auto* watcher = observer.load(); watcher && done > 0)
        watcher->Received(static_cast<const uint8_t*>(buffer), done);
    return read;
}

// Follows the terminal's read timeouts. An interval at its maximum with no total returns at once
// with what is waiting. The total is multiplier times length plus constant from the start, so
// multiplier 10, constant 50 and length 4 give 90 simulated ms. An interval starts only after the
// first byte, and with neither timeout the read waits for length bytes.
bool SerialPort::ReadLine(void* buffer, uint32_t length, uint32_t& done) {
    const CommTimeouts t = timeouts_;
    const bool hasTotal = t.readTotalTimeoutMultiplier != 0 || t.readTotalTimeoutConstant != 0;
    const bool immediate = !hasTotal && t.readIntervalTimeout == kMaxTimeout;
    const bool hasInterval = t.readIntervalTimeout != 0 && t.readIntervalTimeout != kMaxTimeout;
    const auto start = HostClock::now();
    const auto totalEnd =
        start + HostDuration(uint64_t{t.readTotalTimeoutMultiplier} * length + t.readTotalTimeoutConstant);
    auto* bytes = static_cast<uint8_t*>(buffer);
    HostClock::time_point intervalEnd{};
    while (done < length) {
        const ssize_t count = ::read(fd_, bytes + done, length - done);
        if (count > 0) {
            done += static_cast<uint32_t>(count);
            // The interval deadline restarts after each chunk received.
            if (hasInterval) intervalEnd = HostClock::now() + HostDuration(t.readIntervalTimeout);
            continue;
        }
        // A raw line reads 0 bytes when none are waiting; EIO means its other end has gone.
        bool hungUp = count < 0 && errno == EIO;
        if (count < 0 && !hungUp && errno != EAGAIN && errno != EINTR) {
            SetLastError(kErrorReadFault);
            return false;
        }
        if (immediate) break;
        bool forever = !hasTotal;
        HostClock::time_point end = totalEnd;
        // After the first byte, the earlier of the interval end and the total end applies, and a
        // read that had no total stops waiting forever.
        if (hasInterval && done > 0) {
            end = hasTotal ? std::min(end, intervalEnd) : intervalEnd;
            forever = false;
        }
        if (!forever && HostClock::now() >= end) break;
        // A hung-up line is not polled, since it would report ready at once, but is slept on in
        // kHungUpPoll steps until the deadline.
        if (!hungUp) {
            const Wait wait = WaitReady(fd_, POLLIN, end, forever);
            if (wait == Wait::TimedOut) break;
            hungUp = wait == Wait::HungUp;
        }
        if (hungUp) SleepUntil(end, forever);
    }
    return true;
}

bool SerialPort::Write(const void* data, uint32_t length, uint32_t& done) {
    done = 0;
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    NoteTransfer();
    const bool written = WriteLine(data, length, done);
    if (auto* watcher = observer.load(); watcher && done > 0)
        watcher->Written(static_cast<const uint8_t*>(data), done);
    return written;
}

bool SerialPort::WriteLine(const void* data, uint32_t length, uint32_t& done) {
    const CommTimeouts t = timeouts_;
    // There is one total limit, and a zero limit waits forever for the line to take the bytes.
    const uint64_t limitMs = uint64_t{t.writeTotalTimeoutMultiplier} * length + t.writeTotalTimeoutConstant;
    const auto end = HostClock::now() + HostDuration(limitMs);
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (done < length) {
        const ssize_t count = ::write(fd_, bytes + done, length - done);
        if (count > 0) {
            done += static_cast<uint32_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            SetLastError(kErrorWriteFault);
            return false;
        }
        // A timeout or hang-up stops the write without error, leaving done short of length.
        if (WaitReady(fd_, POLLOUT, end, limitMs == 0) != Wait::Ready) break;
    }
    return true;
}

bool SerialPort::Flush() {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Blocks until the host driver has sent all written output.
    tcdrain(fd_);
    return true;
}

}  // namespace ce
