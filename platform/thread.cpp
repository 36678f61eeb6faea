// Events whose waits run on the terminal's scaled clock.
#include "platform/thread.h"

#include <chrono>

#include "platform/clock.h"

namespace ce {

// A manual-reset event wakes every waiter and stays set; an auto-reset one wakes a single waiter,
// which clears the flag in Wait.
void Event::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    if (manual_) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool Event::Wait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto signalled = [this] { return signalled_; };
    // The time-out is multiplied by TimeScale(): 100 ms at a scale of 0.5 waits 50 real ms.
    if (milliseconds == kInfinite) {
        cv_.wait(lock, signalled);
    } else if (!cv_.wait_for(lock, std::chrono::duration<double, std::milli>(milliseconds * TimeScale()),
                             signalled)) {
        return false;
    }
    if (!manual_) signalled_ = false;
    return true;
}

}  // namespace ce
