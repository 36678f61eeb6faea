// Line rates through termios2: a standard rate as its B-constant, any other as BOTHER with the number itself.
// Kept apart from serial.cpp because the kernel's termios2 header and the C library's termios.h cannot meet
// in one file.
#include "platform/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

namespace ce::host {
namespace {

struct StandardRate {
    uint32_t rate;
    unsigned int code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Unix98 pseudo-terminal devices use these majors; the old BSD ones 2 and 3.
constexpr unsigned kPtyMajorsFirst = 128;
constexpr unsigned kPtyMajorsLast = 143;
constexpr unsigned kBsdPtyMaster = 2;
constexpr unsigned kBsdPtySlave = 3;

// A driver may run a rate slightly off; a UART pair still agrees within this share.
constexpr double kRateTolerance = 0.02;

const StandardRate* Standard(uint32_t rate) {
    for (const auto& entry : kStandardRates) {
        if (entry.rate == rate) return &entry;
    }
    return nullptr;
}

static_assert(sizeof(termios2) <= sizeof(SavedLine::bytes), "SavedLine holds a termios2");

}  // namespace

bool IsPseudoTerminal(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const unsigned major = ::major(info.st_rdev);
    return (major >= kPtyMajorsFirst && major <= kPtyMajorsLast) || major == kBsdPtyMaster ||
           major == kBsdPtySlave;
}

bool LineTakesRate(int fd, uint32_t rate) {
    return rate != 0 && (Standard(rate) != nullptr || !IsPseudoTerminal(fd));
}

bool SetLineRate(int fd, uint32_t rate) {
    termios2 old{};
    if (!LineTakesRate(fd, rate) || ioctl(fd, TCGETS2, &old) != 0) return false;
    termios2 line = old;
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // the input rate follows the output rate
    const StandardRate* standard = Standard(rate);
    line.c_cflag |= standard ? standard->code : BOTHER;
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &line) != 0) return false;
    const uint32_t running = LineRate(fd);
    const double off = running > rate ? running - rate : rate - running;
    if (off <= kRateTolerance * rate) return true;
    ioctl(fd, TCSETS2, &old);
    return false;
}

uint32_t LineRate(int fd) {
    termios2 line{};
    return ioctl(fd, TCGETS2, &line) == 0 ? line.c_ospeed : 0;
}

bool SaveLine(int fd, SavedLine& saved) {
    termios2 line{};
    saved.valid = ioctl(fd, TCGETS2, &line) == 0;
    if (saved.valid) std::memcpy(saved.bytes, &line, sizeof line);
    return saved.valid;
}

bool RestoreLine(int fd, const SavedLine& saved) {
    if (!saved.valid) return false;
    termios2 line{};
    std::memcpy(&line, saved.bytes, sizeof line);
    return ioctl(fd, TCSETS2, &line) == 0;
}

}  // namespace ce::host
