// memory.cpp - local and global memory of the POSIX platform layer: both are the C heap; only
// generic POSIX code.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform_internal.h"
#include "posix_internal.h"

namespace plat {
namespace {

// One local block a thread, of the sizes the C library's per-thread cache does not keep (above
// about 1 KiB) and the driver makes and frees once a document (the parser's block buffer), is
// kept at its release for the thread's next request it can serve: without it each such block
// took the heap's slow paths both ways. Freed when the thread ends.
constexpr size_t kSpareAbove = 1024;
constexpr size_t kSpareUpTo = 16 * 1024;

// Plain words, so that they stay readable after the thread's release has run; the release is
// an object of its own, made when the thread first keeps a block.
struct ThreadSpare {
    void* block;
    size_t size;      // what the block can hold
    bool releaseMade; // the release below is registered for this thread
    bool ended;       // the release has run: the thread's later exit handlers keep nothing
};

PLAT_THREAD_LOCAL_FAST thread_local ThreadSpare tSpare = {};

struct ThreadSpareRelease {
    bool armed = false; // set by the thread's first keep, whose store makes and registers this
    ~ThreadSpareRelease() {
        std::free(tSpare.block);
        tSpare.block = nullptr;
        tSpare.size = 0;
        tSpare.ended = true;
    }
};

thread_local ThreadSpareRelease tSpareRelease;

// Like LocalAlloc and GlobalAlloc, a request for 0 bytes still gives a block of its own.
void* Allocate(size_t bytes, bool zeroFill) {
    if (detail::ShouldFailAllocation()) {
        SetLastErrorCode(err::kNotEnoughMemory);
        return nullptr;
    }
    const size_t size = bytes == 0 ? 1 : bytes;
    void* block = zeroFill ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) {
        SetLastErrorCode(err::kNotEnoughMemory);
    }
    return block;
}

} // namespace

void* LocalAllocate(size_t bytes, bool zeroFill) {
    if (bytes > kSpareAbove && bytes <= tSpare.size) {
        ThreadSpare& spare = tSpare;
        if (detail::ShouldFailAllocation()) {
            SetLastErrorCode(err::kNotEnoughMemory);
            return nullptr;
        }
        void* block = spare.block;
        spare.block = nullptr;
        spare.size = 0;
        if (zeroFill) {
            std::memset(block, 0, bytes);
        }
        return block;
    }
    return Allocate(bytes, zeroFill);
}

void LocalRelease(void* block) {
    if (block == nullptr) {
        return;
    }
    ThreadSpare& spare = tSpare;
    if (spare.block == nullptr && !spare.ended) {
        const size_t size = malloc_usable_size(block);
        if (size > kSpareAbove && size <= kSpareUpTo) {
            if (!spare.releaseMade) {
                tSpareRelease.armed = true;
                spare.releaseMade = true;
            }
            spare.block = block;
            spare.size = size;
            return;
        }
    }
    std::free(block);
}

// There is nothing to move or share here: the locked address is the block.
void* GlobalTextAllocate(size_t bytes) {
    return Allocate(bytes, false);
}

void GlobalTextRelease(void* address) {
    std::free(address);
}

} // namespace plat
