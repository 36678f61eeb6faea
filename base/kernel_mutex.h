// A kernel mutex object as the terminal has one: owned by one thread at a time, recursive for its owner,
// released only by its owner. The platform layer offers critical sections and events but no mutex object.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kvbase {

class KernelMutex {
  public:
    KernelMutex() = default;
    KernelMutex(const KernelMutex&) = delete;
    KernelMutex& operator=(const KernelMutex&) = delete;

    // Waits without time limit until the calling thread owns the mutex (at once when it already does).
    void Wait();
    // Gives up one ownership level; false when the calling thread does not own the mutex.
    bool Release();

  private:
    std::mutex state_;
    std::condition_variable released_;
    std::thread::id owner_;
    uint32_t depth_ = 0;
};

}  // namespace kvbase
