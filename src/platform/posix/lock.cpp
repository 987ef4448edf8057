// lock.cpp - the platform lock on POSIX: a futex word that is 0 when unlocked, 1 when held, 2
// when held with threads waiting; Linux-only code (the futex call).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform.h"

namespace plat {
namespace {

constexpr uint32_t kUnlocked = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kContended = 2;

// A short spin before sleeping: most holds here last a few instructions.
constexpr int kSpins = 100;

void Pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

uint32_t* WordOf(Lock* lock) {
    return &lock->words[0];
}

void FutexCall(uint32_t* word, int operation, uint32_t value) {
    const int saved = errno; // a wait interrupted or raced away is simply tried again
    syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
    errno = saved;
}

} // namespace

void LockAcquire(Lock* lock) {
    uint32_t* word = WordOf(lock);
    uint32_t seen = kUnlocked;
    if (__atomic_compare_exchange_n(word, &seen, kHeld, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
        return;
    }
    for (int spin = 0; spin < kSpins && seen == kHeld; ++spin) {
        Pause();
        seen = kUnlocked;
        if (__atomic_compare_exchange_n(word, &seen, kHeld, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
    }
    // From here on the word says that someone may be waiting, so that the release wakes one.
    while (__atomic_exchange_n(word, kContended, __ATOMIC_ACQUIRE) != kUnlocked) {
        FutexCall(word, FUTEX_WAIT_PRIVATE, kContended);
    }
}

void LockRelease(Lock* lock) {
    uint32_t* word = WordOf(lock);
    if (__atomic_exchange_n(word, kUnlocked, __ATOMIC_RELEASE) == kContended) {
        FutexCall(word, FUTEX_WAKE_PRIVATE, 1);
    }
}

} // namespace plat
