// memory.cpp - local and global memory of the POSIX platform layer: both are the C heap; only
// generic POSIX code.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform_internal.h"
#include "posix_internal.h"

namespace plat {
namespace {

// The local block a thread keeps (posix::ThreadSpares): of the sizes above the C library's
// per-thread cache (about 1 KiB), such as the parser's block buffer, made and freed once a
// document.
constexpr size_t kSpareAbove = 1024;
constexpr size_t kSpareUpTo = 16 * 1024;

using posix::tSpares;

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
    if (bytes > kSpareAbove && bytes <= tSpares.blockSize) {
        if (detail::ShouldFailAllocation()) {
            SetLastErrorCode(err::kNotEnoughMemory);
            return nullptr;
        }
        void* block = tSpares.block;
        tSpares.block = nullptr;
        tSpares.blockSize = 0;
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
    if (tSpares.block == nullptr) {
        const size_t size = malloc_usable_size(block);
        if (size > kSpareAbove && size <= kSpareUpTo && posix::MayKeepSpare()) {
            tSpares.block = block;
            tSpares.blockSize = size;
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
