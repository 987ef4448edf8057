// test_memory_no_memory.cpp - the memory-stream library when its allocations fail: every
// allocation of a create fails in turn, for a new name and for one that exists. A failed create
// leaves nothing behind: the new name is still no file, the existing one keeps its bytes, and
// no call reaches a file that is not there. Its own program, so that the first creates of the
// process are the ones that fail, and so that the allocation hook below serves it alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "test_support.h"
#include "vekramn.h"

using vektest::Wide;

namespace {

// Allocations left until the one that fails (1: the next); 0 when disarmed.
std::atomic<int> gAllocationsLeft{0};
std::atomic<bool> gFailed{false};

} // namespace

// The program's allocation functions, which the library's allocations reach too where a shared
// library takes them from the program (not in a Windows DLL, which has its own). An over-aligned
// block is carved out of a larger one, whose address is kept just before it.
namespace {

// Counts down the armed hook: true for the allocation that must fail.
bool AllocationFails() {
    int left = gAllocationsLeft.load();
    while (left > 0 && !gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        gFailed = true;
        return true;
    }
    return false;
}

} // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    void* block = AllocationFails() ? nullptr : std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return ::operator new(size);
}
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t align) {
    const auto alignment = static_cast<std::uintptr_t>(align);
    void* whole = AllocationFails() ? nullptr : std::malloc(size + alignment + sizeof(void*));
    if (whole == nullptr) {
        throw std::bad_alloc();
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(whole) + sizeof(void*);
    void** block = reinterpret_cast<void**>((start + alignment - 1) / alignment * alignment);
    block[-1] = whole;
    return block;
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t align) {
    return ::operator new(size, align);
}
__attribute__((noinline)) void operator delete(void* block, std::align_val_t) noexcept {
    if (block != nullptr) {
        std::free(static_cast<void**>(block)[-1]);
    }
}
__attribute__((noinline)) void operator delete(void* block, std::size_t,
                                               std::align_val_t align) noexcept {
    ::operator delete(block, align);
}
__attribute__((noinline)) void operator delete[](void* block, std::align_val_t align) noexcept {
    ::operator delete(block, align);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t,
                                                 std::align_val_t align) noexcept {
    ::operator delete(block, align);
}
__attribute__((noinline)) void operator delete[](void* block) noexcept {
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block) noexcept {
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// Every allocation of a create fails in turn, with 0 to 600 other streams open: the library's
// bookkeeping of handles may grow with their number.
TEST(MemoryLibraryNoMemory, AFailedCreateLeavesNothingBehind) {
    const IOFns& fns = *RIOGetIOFuncsW();
    ASSERT_EQ(VekramnPut(Wide("mem:existing").c_str(), "old", 3), 0);
    const vektest::WString existingName = Wide("mem:existing");
    std::vector<IoHandle> held;
    bool reachedTheLibrary = false;
    for (int others = 0; others <= 600; ++others) {
        SCOPED_TRACE(std::to_string(others) + " other streams open");
        for (const char* name : {"mem:new", "mem:existing"}) {
            const bool exists = std::string(name) == "mem:existing";
            const vektest::WString wide = Wide(name);
            SCOPED_TRACE(name);
            for (int n = 1;; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n));
                gFailed = false;
                gAllocationsLeft = n;
                const IoHandle created = fns.Open(wide.c_str(), 0, 0, 0, 0);
                gAllocationsLeft = 0;
                if (!gFailed) {
                    ASSERT_GT(created, 0);
                    if (!exists) {
                        ASSERT_EQ(fns.Close(created), 0);
                        ASSERT_EQ(fns.Delete(wide.c_str(), 0), 0);
                    } else {
                        ASSERT_EQ(fns.Write(created, "old", 3), VEK_OK);
                        ASSERT_EQ(fns.Close(created), 0);
                    }
                    break;
                }
                reachedTheLibrary = true;
                ASSERT_EQ(created, ERR_NO_MEMORY);
                const IoHandle h = fns.OpenURL(wide.c_str(), 0, 0, nullptr, VEK_MODE_READ);
                if (!exists) {
                    ASSERT_EQ(h, ERR_OPEN) << "a name that did not exist still does not";
                    continue;
                }
                ASSERT_GT(h, 0);
                char bytes[8] = {};
                EXPECT_EQ(fns.Read(h, bytes, sizeof bytes), 3);
                EXPECT_EQ(std::string(bytes, 3), "old") << "the existing file is kept";
                ASSERT_EQ(fns.Close(h), 0);
            }
        }
        const IoHandle other = fns.OpenURL(existingName.c_str(), 0, 0, nullptr, VEK_MODE_READ);
        ASSERT_GT(other, 0);
        held.push_back(other);
    }
    for (const IoHandle h : held) {
        EXPECT_EQ(fns.Close(h), 0);
    }
    if (!reachedTheLibrary) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
}

} // namespace
