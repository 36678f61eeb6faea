// Threads, locks and events of the terminal.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ce {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

class CriticalSection {
  public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

class CriticalSectionLock {
  public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionLock() { cs_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    CriticalSection& cs_;
};

// A manual- or auto-reset event; waits are in simulated milliseconds.
class Event {
  public:
    explicit Event(bool manualReset = false, bool initialState = false)
        : manual_(manualReset), signalled_(initialState) {}
    void Set();
    void Reset();
    bool Wait(uint32_t milliseconds = kInfinite);  // true when signalled, false on time-out
  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

// A thread that is joined when the object ends. A thread whose body has returned still holds its stack
// until it is joined: Ended tells when joining it no longer waits, so an owner that starts threads again
// and again can release the ended ones as it goes.
class Thread {
  public:
    Thread() = default;
    explicit Thread(std::function<void()> body)
        : ended_(std::make_shared<std::atomic<bool>>(false)),
          thread_([body = std::move(body), ended = ended_] {
              body();
              *ended = true;
          }) {}
    ~Thread() { Join(); }
    Thread(Thread&&) = default;
    Thread& operator=(Thread&& other) {
        Join();
        ended_ = std::move(other.ended_);
        thread_ = std::move(other.thread_);
        return *this;
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    bool Running() const { return thread_.joinable(); }
    bool Ended() const { return ended_ && ended_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> ended_;
    std::thread thread_;
};

}  // namespace ce
