// The two mutual-exclusion locks of the terminal: CLock over a kernel mutex object, CLockEx over a critical
// section. Both are recursive for the thread that holds them; every Lock needs its own Unlock.
#pragma once
#include <cstddef>

#include "kvbase_export.h"

namespace kvbase {
class KernelMutex;
}

class KVBASE_API CLock {
  public:
    CLock();  // an unnamed mutex that nobody owns yet
    virtual ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock();    // waits without time limit
    void Unlock();  // a thread that does not hold the mutex releases nothing

  private:
    kvbase::KernelMutex* mutex;  // null when the mutex could not be created
};

class KVBASE_API CLockEx {
  public:
    CLockEx();
    virtual ~CLockEx();
    CLockEx(const CLockEx&) = delete;
    CLockEx& operator=(const CLockEx&) = delete;

    void Lock();
    void Unlock();

  private:
    // The platform's critical-section record, held inside the object.
    static constexpr size_t kCriticalSectionSize = 64;
    alignas(16) unsigned char criticalSection[kCriticalSectionSize];
};
