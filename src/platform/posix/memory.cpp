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

struct ThreadSpare {
    void* block = nullptr;
    size_t size = 0; // what the block can hold
    ~ThreadSpare() { std::free(block); }
};

PLAT_THREAD_LOCAL_FAST thread_local ThreadSpare tSpare;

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
    if (spare.block == nullptr) {
        const size_t size = malloc_usable_size(block);
        if (size > kSpareAbove && size <= kSpareUpTo) {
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
