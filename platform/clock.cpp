// The terminal's clock: scaled waits, tick counts in simulated milliseconds, and a local time that can be
// set (the offset to the host's clock is kept in <state>/clock.ini so that it holds across runs).
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/host.h"
#include "platform/terminal.h"

namespace ce {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Simulated milliseconds are baseTick plus the real milliseconds since base, divided by scale. All
// three fields change together under the mutex.
struct ClockState {
    std::mutex mutex;
    double scale = 1.0;
    SteadyClock::time_point base = SteadyClock::now();
    double baseTick = 0;  // simulated ms at base
};

// The whole variable must be a number inside the allowed range. Otherwise the fallback stays, so
// "0.5x", "0" and "5000" all give the fallback.
double ScaleFromEnvironment(double fallback) {
    const char* text = std::getenv("KVRIM_TIME_SCALE");
    if (!text || !*text) return fallback;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= kMinTimeScale && value <= kMaxTimeScale ? value : fallback;
}

ClockState& Clock() {
    // Created once under the language's rule for local statics. The first tick count equals the
    // steady clock's own millisecond count at that moment.
    static ClockState* state = [] {
        auto* created = new ClockState;
        created->scale = ScaleFromEnvironment(1.0);
        created->baseTick = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(created->base.time_since_epoch()).count());
        return created;
    }();
    return *state;
}

// Example: baseTick 1000, 30 real ms since base, scale 0.01 gives 1000 + 30 / 0.01 = 4000
// simulated ms.
double TickLocked(ClockState& clock, SteadyClock::time_point now) {
    double realMs = std::chrono::duration<double, std::milli>(now - clock.base).count();
    return clock.baseTick + realMs / clock.scale;
}

// The tick at this moment under the old scale becomes the new baseTick before the scale changes.
// This keeps GetTickCount from jumping: with 4000 ticks at scale 0.01, switching to 1 continues
// from 4000.
void SetScaleLocked(ClockState& clock, double scale) {
    auto now = SteadyClock::now();
    clock.baseTick = TickLocked(clock, now);
    clock.base = now;
    clock.scale = scale;
}

constexpr const char* kOffsetKey = "offset_ms=";

// A missing file or a missing key gives offset 0. strtoll also gives 0 when no digits follow the
// key.
long long StoredOffsetMs() {
    auto text = host::ReadWholeFile(StateFile("clock.ini"));
    if (!text) return 0;
    size_t at = text->find(kOffsetKey);
    return at == std::string::npos
               ? 0
               : std::strtoll(text->c_str() + at + std::string(kOffsetKey).size(), nullptr, 10);
}

// The host's local time as milliseconds of a calendar without time zones.
long long HostLocalMs() {
    auto now = std::chrono::system_clock::now();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Adding the zone offset turns UTC milliseconds into local ones, which gmtime_r later splits
    // into local calendar fields.
    return ms + static_cast<long long>(local.tm_gmtoff) * 1000;
}

// The day is checked only against 31. timegm rolls an over-long day into the next month.
bool Valid(const SystemTime& t) {
    return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

}  // namespace

namespace host {
void ReloadTimeScale() {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    // Re-reads the variable. An invalid value keeps the current scale, and the re-anchoring keeps
    // tick counts continuous.
    SetScaleLocked(clock, ScaleFromEnvironment(clock.scale));
}
}  // namespace host

double TimeScale() {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    return clock.scale;
}

void SetTimeScale(double scale) {
    // Written as a negated test so that NaN is rejected too.
    if (!(scale >= kMinTimeScale && scale <= kMaxTimeScale)) return;
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    SetScaleLocked(clock, scale);
}

void Sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // Example: Sleep(50) at scale 0.001 waits 50 microseconds of real time.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * TimeScale()));
}

uint32_t GetTickCount() {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    // Cut to 32 bits, so the count wraps to 0 after 2^32 simulated milliseconds.
    return static_cast<uint32_t>(static_cast<unsigned long long>(TickLocked(clock, SteadyClock::now())));
}

SystemTime GetLocalTime() {
    // The value is already local time, so gmtime_r splits it without applying a time zone again.
    long long ms = HostLocalMs() + StoredOffsetMs();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    SystemTime time;
    time.year = static_cast<uint16_t>(fields.tm_year + 1900);
    time.month = static_cast<uint16_t>(fields.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
    time.day = static_cast<uint16_t>(fields.tm_mday);
    time.hour = static_cast<uint16_t>(fields.tm_hour);
    time.minute = static_cast<uint16_t>(fields.tm_min);
    time.second = static_cast<uint16_t>(fields.tm_sec);
    time.milliseconds = static_cast<uint16_t>(ms % 1000);
    return time;
}

bool SetLocalTime(const SystemTime& time) {
    if (!Valid(time)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::tm fields{};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    long long wanted = static_cast<long long>(timegm(&fields)) * 1000 + time.milliseconds;
    // GetLocalTime adds this offset back. Example: wanted 10:00:00, host local 09:59:00 gives
    // offset 60000.
    long long offset = wanted - HostLocalMs();
    // A state file that can't be written is reported as access denied, and the previous offset
    // stays in force.
    if (!host::ReplaceFile(StateFile("clock.ini"), std::string(kOffsetKey) + std::to_string(offset) + "\n")) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

}  // namespace ce
