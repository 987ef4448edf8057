// test_locks.cpp - the platform lock: zero-filled storage is an unlocked lock, and it excludes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// Counters bumped without atomics under one lock: any overlap of two holders loses counts.
struct Guarded {
    plat::Lock lock;
    uint64_t count;
    uint64_t inside; // holders at once, seen by each holder
    uint64_t overlaps;
};

TEST(PlatformLock, ZeroFilledStorageIsAnUnlockedLockThatExcludes) {
    alignas(Guarded) unsigned char storage[sizeof(Guarded)];
    std::memset(storage, 0, sizeof storage); // as a zero-filled record from the local heap
    auto* guarded = reinterpret_cast<Guarded*>(storage);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([guarded] {
            for (int i = 0; i < kRounds; ++i) {
                plat::LockHeld held(&guarded->lock);
                if (++guarded->inside != 1) {
                    ++guarded->overlaps;
                }
                ++guarded->count;
                --guarded->inside;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(guarded->count, uint64_t{kThreads} * kRounds);
    EXPECT_EQ(guarded->overlaps, 0u);
    // Released for good: it can be had again at once.
    plat::LockAcquire(&guarded->lock);
    plat::LockRelease(&guarded->lock);
}

TEST(PlatformLock, AWaitForTheLockKeepsTheWaitersLastError) {
    plat::Lock lock{};
    plat::LockAcquire(&lock);
    std::atomic<bool> started{false};
    uint32_t seen = 0;
    std::thread waiter([&] {
        plat::SetLastErrorCode(plat::err::kDiskFull);
        started = true;
        plat::LockAcquire(&lock); // waits until the main thread lets go
        seen = plat::LastError();
        plat::LockRelease(&lock);
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // so that the waiter sleeps
    plat::LockRelease(&lock);
    waiter.join();
    EXPECT_EQ(seen, plat::err::kDiskFull);
}

} // namespace
