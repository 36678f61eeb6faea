/*
 * Typed tests run the same cases on CLock and CLockEx: mutual exclusion among four threads,
 * recursive locking by the holder, and no copying. Two further tests check kvbase::KernelMutex
 * directly: only the owning thread can release it, one level for each Wait, and a full release
 * lets a waiting thread take it.
 */
#include "base/locks.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

#include "base/kernel_mutex.h"

namespace {

template <typename LockType>
class LockTest : public ::testing::Test {};
using LockTypes = ::testing::Types<CLock, CLockEx>;
TYPED_TEST_SUITE(LockTest, LockTypes);

// Threads that read, yield and write back a shared counter lose no increment while they hold the lock.
TYPED_TEST(LockTest, ExcludesOtherThreads) {
    TypeParam lock;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                lock.Lock();
                const long seen = counter;
                // The yield between read and write widens the window in which an unguarded counter
                // would lose increments; 4 × 2000 = 8000 are expected.
                std::this_thread::yield();
                counter = seen + 1;
                lock.Unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, kThreads * kRounds);
}

TYPED_TEST(LockTest, IsRecursiveForItsHolder) {
    TypeParam lock;
    lock.Lock();
    lock.Lock();
    lock.Unlock();
    lock.Unlock();
    bool taken = false;
    // After two Locks and two Unlocks the lock must be free; with a level left over, this thread
    // would block in Lock and join would never return.
    std::thread other([&] {
        lock.Lock();
        taken = true;
        lock.Unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

TYPED_TEST(LockTest, CannotBeCopied) {
    EXPECT_FALSE(std::is_copy_constructible_v<TypeParam>);
    EXPECT_FALSE(std::is_copy_assignable_v<TypeParam>);
}

TEST(KernelMutexTest, OnlyTheOwnerReleasesOneLevelPerWait) {
    kvbase::KernelMutex mutex;
    EXPECT_FALSE(mutex.Release()) << "nobody owns a new mutex";
    mutex.Wait();
    mutex.Wait();
    bool releasedByOther = true;
    // A release from a thread that does not own the mutex returns false and leaves both levels
    // held.
    std::thread other([&] { releasedByOther = mutex.Release(); });
    other.join();
    EXPECT_FALSE(releasedByOther);
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release());
}

TEST(KernelMutexTest, PassesToAWaitingThreadWhenFullyReleased) {
    kvbase::KernelMutex mutex;
    mutex.Wait();
    bool ownedByOther = false;
    std::thread other([&] {
        mutex.Wait();
        ownedByOther = true;
        mutex.Release();
    });
    // The other thread may or may not be waiting yet; either way it gets the mutex once this
    // release frees it.
    mutex.Release();
    other.join();
    EXPECT_TRUE(ownedByOther);
}

}  // namespace
