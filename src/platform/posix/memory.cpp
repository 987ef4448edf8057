// memory.cpp - local and global memory of the POSIX platform layer: both are the C heap; only
// generic POSIX code.
#include <cstdlib>

#include "platform_internal.h"
#include "posix_internal.h"

namespace plat {
namespace {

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
    return Allocate(bytes, zeroFill);
}

void LocalRelease(void* block) {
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
