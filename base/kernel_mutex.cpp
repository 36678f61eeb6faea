// The kernel mutex object behind CLock.
#include "base/kernel_mutex.h"

namespace kvbase {

void KernelMutex::Wait() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state_);
    // The predicate lets the owning thread pass at once to add a level, while any other thread
    // sleeps until depth_ reaches zero; state_ guards owner_ and depth_ throughout.
    released_.wait(guard, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    ++depth_;
}

bool KernelMutex::Release() {
    std::lock_guard<std::mutex> guard(state_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        // Waking one waiter is enough: the mutex is now unowned, so whichever waiter wakes first
        // takes it.
        released_.notify_one();
    }
    return true;
}

}  // namespace kvbase
