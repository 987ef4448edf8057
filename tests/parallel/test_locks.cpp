// test_locks.cpp - the platform lock: zero-filled storage is an unlocked lock, and it excludes.
#include <gtest/gtest.h>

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

TEST(PlatformLock, NeitherAcquiringNorReleasingChangesTheLastError) {
    plat::Lock lock{};
    plat::SetLastErrorCode(plat::err::kDiskFull);
    std::thread contender([&] {
        for (int i = 0; i < 1000; ++i) {
            plat::LockHeld held(&lock);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        plat::LockHeld held(&lock);
    }
    contender.join();
    EXPECT_EQ(plat::LastError(), plat::err::kDiskFull);
}

} // namespace
