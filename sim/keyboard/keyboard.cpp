// The simulated terminal's keyboard and power driver. Key states come from kvrim-sim's key script through the
// channel of key_channel.h; without the channel the keyboard exists but no key is ever pressed.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/terminal.h"
#include "platform/window.h"
#include "sim/keyboard/key_channel.h"

namespace {

struct Driver {
    std::mutex mutex;
    ce::Event* keyEvent = nullptr;
    bool started = false;
    int initCalls = 0;
    int keysFd = -1;
    int acksFd = -1;
    bool pending = false;
    kvsim::KeyRecord pendingRecord;
    uint8_t reported[ce::kKeyboardStateSize] = {};
};

// Never destroyed: the reader thread may still run while the process ends.
Driver& TheDriver() {
    static Driver* driver = new Driver;
    return *driver;
}

bool ReadWhole(int fd, void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Takes each key state that kvrim-sim sends and keeps it until the program has read it.
void ReadKeyStates(Driver& driver) {
    kvsim::KeyRecord record;
    while (ReadWhole(driver.keysFd, &record, sizeof record)) {
        std::lock_guard<std::mutex> lock(driver.mutex);
        driver.pendingRecord = record;
        driver.pending = true;
        if (driver.keyEvent) driver.keyEvent->Set();
    }
}

// The program's ends of the channel, kept from programs that it starts in turn.
bool OpenChannel(Driver& driver) {
    const char* fds = std::getenv(kvsim::kKeyboardFdsVariable);
    int keys = -1;
    int acks = -1;
    if (!fds || std::sscanf(fds, "%d,%d", &keys, &acks) != 2) return false;
    if (fcntl(keys, F_SETFD, FD_CLOEXEC) != 0 || fcntl(acks, F_SETFD, FD_CLOEXEC) != 0) return false;
    driver.keysFd = keys;
    driver.acksFd = acks;
    return true;
}

void FillState(uint8_t* state, const uint8_t* previous, const kvsim::KeyRecord* record) {
    std::memcpy(state, previous, ce::kKeyboardStateSize);
    state[ce::kKeyboardKnobMove] = 0;
    state[ce::kKeyboardFlags] &= static_cast<uint8_t>(~ce::kKeyboardFlagKnobMoved);
    state[ce::kKeyboardType] = static_cast<uint8_t>(ce::ProfileNumber("keyboard.type", 0));
    if (!record) return;
    std::memcpy(state, record->keys, ce::kKeyboardKeyCount);
    state[ce::kKeyboardKnobMove] = static_cast<uint8_t>(record->knobMove);
    state[ce::kKeyboardSwitchOff] = record->switchOff;
    state[ce::kKeyboardKnobButton] = record->knobButton;
    uint8_t flags = 0;
    if (record->knobMove != 0) flags |= ce::kKeyboardFlagKnobMoved;
    if (record->switchOff) flags |= ce::kKeyboardFlagSwitchOff10;
    state[ce::kKeyboardFlags] = flags;
}

void Acknowledge(int acksFd) {
    const uint8_t done = 1;
    while (write(acksFd, &done, 1) < 0 && errno == EINTR) {
    }
}

void ForgetKeyEvent() {
    Driver& driver = TheDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    driver.keyEvent = nullptr;
}

}  // namespace

extern "C" {

int FKBD_Init(ce::Event* keyEvent) {
    Driver& driver = TheDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    ++driver.initCalls;
    if (driver.initCalls <= ce::ProfileNumber("keyboard.init_failures", 0)) return 0;
    driver.keyEvent = keyEvent;
    if (!driver.started) {
        driver.started = true;
        // The program's event may end with the program's static objects, which go after this handler.
        std::atexit(ForgetKeyEvent);
        if (OpenChannel(driver)) std::thread(ReadKeyStates, std::ref(driver)).detach();
    }
    return 1;
}

int FKBD_Status(uint8_t* state) {
    if (!state) return 0;
    Driver& driver = TheDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    bool changed = driver.started && driver.pending;
    FillState(state, driver.reported, changed ? &driver.pendingRecord : nullptr);
    if (!changed) return 0;
    std::memcpy(driver.reported, state, ce::kKeyboardStateSize);
    driver.pending = false;
    Acknowledge(driver.acksFd);
    return 1;
}

void* PowerMonitor(uint32_t value) {
    static int monitor = 0;
    ce::LogEvent("power monitor " + std::to_string(value));
    return &monitor;
}

int Power_Initiate_Shutdown(void) {
    ce::LogEvent("power shutdown initiated");
    return 1;
}

// The terminal switches off: nothing after this runs. The program's exit code is the one it gave its
// message loop's quit, so that a run that switches off still tells how it ended.
int Power_off(void) {
    ce::WriteTranscriptLine("power-off");
    ce::LogEvent("power off");
    std::fflush(nullptr);
    _exit(ce::LastQuitCode());
}

}  // extern "C"
