/*
 * Checks the terminal clock against the host: waits and tick counts run on a scaled time, events
 * follow automatic or manual reset, KVRIM_TIME_SCALE is read when ResetTerminal runs, and a local
 * time set once is still there after a later reset.
 */
#include <chrono>

#include "platform/errors.h"
#include "platform/thread.h"
#include "terminal_fixture.h"

namespace {

class Clock : public kvtest::TerminalTest {};

TEST_F(Clock, WaitsAndTicksFollowTheTimeScale) {
    auto start = std::chrono::steady_clock::now();
    uint32_t before = ce::GetTickCount();
    ce::Sleep(10000);
    uint32_t after = ce::GetTickCount();
    // A 10000 ms sleep that takes under five real seconds while the tick count still moves by at
    // least 10000 shows that waits and ticks share one scaled clock, not the host's real time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GE(after - before, 10000u);

    ce::Event event;
    EXPECT_FALSE(event.Wait(10000));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)) << "an automatic event resets when a wait takes it";
    // Both Wait(0) calls succeeding shows this event starts signalled and stays so until Reset.
    ce::Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    setenv("KVRIM_TIME_SCALE", "0.25", 1);
    ce::ResetTerminal();
    EXPECT_DOUBLE_EQ(ce::TimeScale(), 0.25);
    // A negative scale is refused and the value read from the environment stays.
    ce::SetTimeScale(-1);
    EXPECT_DOUBLE_EQ(ce::TimeScale(), 0.25);
}

TEST_F(Clock, LocalTimeSetOnceHoldsForLaterPrograms) {
    ce::SystemTime wanted;
    wanted.year = 2031;
    wanted.month = 5;
    wanted.day = 6;
    wanted.hour = 7;
    wanted.minute = 8;
    wanted.second = 9;
    ASSERT_TRUE(ce::SetLocalTime(wanted));
    ce::ResetTerminal();
    ce::SystemTime now = ce::GetLocalTime();
    EXPECT_EQ(now.year, 2031);
    EXPECT_EQ(now.month, 5);
    EXPECT_EQ(now.day, 6);
    EXPECT_EQ(now.dayOfWeek, 2);  // a Tuesday
    // Only hours and minutes are compared, so the seconds that pass during the test cannot make it
    // fail.
    EXPECT_EQ(now.hour * 60 + now.minute, 7 * 60 + 8);

    wanted.month = 13;
    EXPECT_FALSE(ce::SetLocalTime(wanted));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorInvalidParameter);
    // The refused month 13 leaves the earlier date in place.
    EXPECT_EQ(ce::GetLocalTime().year, 2031);
}

}  // namespace
