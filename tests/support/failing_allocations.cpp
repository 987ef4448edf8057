// failing_allocations.cpp - the replaced allocation functions of failing_allocations.h. An
// over-aligned block is carved out of a larger one, whose address is kept just before it.
#include "failing_allocations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Allocations left until the one that fails (1: the next); 0 when disarmed.
std::atomic<int> gAllocationsLeft{0};
std::atomic<bool> gFailed{false};
// Counts only allocations that succeeded: Allocate throws before the increment, so an armed
// failure leaves this unchanged.
std::atomic<long> gMade{0};
std::atomic<long> gReleased{0};

// Counts down the armed hook: true for the allocation that must fail.
bool AllocationFails() {
    // After FailAt(3), successive calls take 3, 2 and 1 out of the counter, and the one that took
    // 1 fails. A failed exchange reloads left, so with several threads each count goes to one
    // caller and a single allocation fails. At 0 or below the loop is skipped and nothing fails.
    int left = gAllocationsLeft.load();
    while (left > 0 && !gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        gFailed = true;
        return true;
    }
    return false;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    void* block = AllocationFails() ? nullptr : std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++gMade;
    return block;
}

void Release(void* block) {
    // Deleting null is legal and does nothing, so it must not raise the released count above the
    // made count.
    if (block != nullptr) {
        ++gReleased;
        std::free(block);
    }
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    const auto alignment = static_cast<std::uintptr_t>(align);
    // The extra bytes cover the saved pointer plus the worst rounding loss. With 8-byte pointers,
    // alignment 64 and whole at 0x1010, start is 0x1018, the block lands at 0x1040 and the pointer
    // sits at 0x1038, still inside the allocation.
    void* whole = Allocate(size + alignment + sizeof(void*));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(whole) + sizeof(void*);
    void** block = reinterpret_cast<void**>((start + alignment - 1) / alignment * alignment);
    block[-1] = whole;
    return block;
}

// Takes only blocks from AllocateAligned; a plain block has no saved address in front of it.
void ReleaseAligned(void* block) {
    if (block != nullptr) {
        Release(static_cast<void**>(block)[-1]);
    }
}

} // namespace

namespace vektest::allocations {

void FailAt(int n) {
    // Cleared before the counter is set, so a failure that fires on another thread straight after
    // arming is not erased.
    gFailed = false;
    gAllocationsLeft = n;
}

void Disarm() {
    gAllocationsLeft = 0;
}

bool Fired() {
    return gFailed.load();
}

long Made() {
    return gMade.load();
}

long Released() {
    return gReleased.load();
}

} // namespace vektest::allocations

__attribute__((noinline)) void* operator new(std::size_t size) {
    return Allocate(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return Allocate(size);
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Allocate reports failure by throwing, and an exception leaving this noexcept function would
    // end the program.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
__attribute__((noinline)) void* operator new[](std::size_t size,
                                               const std::nothrow_t& nothrow) noexcept {
    return ::operator new(size, nothrow);
}
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t align) {
    return AllocateAligned(size, align);
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t align) {
    return AllocateAligned(size, align);
}
__attribute__((noinline)) void operator delete(void* block) noexcept {
    Release(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
__attribute__((noinline)) void operator delete[](void* block) noexcept {
    Release(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}
__attribute__((noinline)) void operator delete(void* block, std::align_val_t) noexcept {
    ReleaseAligned(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t,
                                               std::align_val_t) noexcept {
    ReleaseAligned(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::align_val_t) noexcept {
    ReleaseAligned(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t,
                                                 std::align_val_t) noexcept {
    ReleaseAligned(block);
}
