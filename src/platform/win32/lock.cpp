// lock.cpp - the platform lock on Windows: an SRWLOCK held exclusively, whose SRWLOCK_INIT is
// all zeros; only Win32 code lives in win32/.
#include <windows.h>

#include "platform.h"

namespace plat {

static_assert(sizeof(SRWLOCK) <= sizeof(Lock) && alignof(SRWLOCK) <= alignof(Lock),
              "a Lock holds an SRWLOCK");

void LockAcquire(Lock* lock) {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(lock));
}

void LockRelease(Lock* lock) {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(lock));
}

} // namespace plat
