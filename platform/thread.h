// Threads, locks and events of the terminal.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    bool Wait(uint32_t milliseconds = kInfinite);   // true when signalled, false on time-out
private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

// A thread that is joined when the object ends.
class Thread {
public:
    Thread() = default;
    explicit Thread(std::function<void()> body) : thread_(std::move(body)) {}
    ~Thread() { Join(); }
    Thread(Thread&&) = default;
    Thread& operator=(Thread&& other) { Join(); thread_ = std::move(other.thread_); return *this; }
    void Join() { if (thread_.joinable()) thread_.join(); }
    bool Running() const { return thread_.joinable(); }
private:
    std::thread thread_;
};

}  // namespace ce
