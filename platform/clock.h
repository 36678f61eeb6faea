// Time of the terminal. Waits and timers run "time scale" times as long as they say (tests use a small scale,
// so a 50 ms poll passes in microseconds); tick counts are in simulated milliseconds.
#pragma once
#include <cstdint>

namespace ce {

struct SystemTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

void Sleep(uint32_t milliseconds);
uint32_t GetTickCount();
SystemTime GetLocalTime();
bool SetLocalTime(const SystemTime& time);  // the offset to the host's clock is kept in the state folder
double TimeScale();
void SetTimeScale(double scale);  // also taken from KVRIM_TIME_SCALE at start

// The time scales the clock takes; outside them a tick count overflows or a wait lasts for years, and a scale
// from KVRIM_TIME_SCALE is ignored.
constexpr double kMinTimeScale = 1e-7;
constexpr double kMaxTimeScale = 1000;

}  // namespace ce
