// The lock classes of the base library.
#include "base/locks.h"

#include <new>

#include "base/kernel_mutex.h"
#include "platform/thread.h"

// With nothrow new, a failed allocation leaves mutex null, and Lock and Unlock then do nothing.
CLock::CLock() : mutex(new (std::nothrow) kvbase::KernelMutex()) {}

CLock::~CLock() { delete mutex; }

void CLock::Lock() {
    if (mutex != nullptr) mutex->Wait();
}

void CLock::Unlock() {
    if (mutex != nullptr) mutex->Release();
}

namespace {

ce::CriticalSection& Record(unsigned char* storage) {
    // The record was built by placement new inside the byte array, so std::launder is needed to
    // reach that object through the array's address.
    return *std::launder(reinterpret_cast<ce::CriticalSection*>(storage));
}

}  // namespace

CLockEx::CLockEx() {
    static_assert(sizeof(ce::CriticalSection) <= kCriticalSectionSize,
                  "the critical-section record does not fit");
    static_assert(alignof(ce::CriticalSection) <= alignof(CLockEx),
                  "the critical-section record needs more alignment");
    // The record is built in place here and torn down by the explicit destructor call in ~CLockEx.
    new (criticalSection) ce::CriticalSection();
}

CLockEx::~CLockEx() { Record(criticalSection).~CriticalSection(); }

void CLockEx::Lock() { Record(criticalSection).Enter(); }

void CLockEx::Unlock() { Record(criticalSection).Leave(); }
