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

#include "failing_allocations.h"
#include "test_support.h"
#include "vekramn.h"

using vektest::Wide;

namespace allocations = vektest::allocations;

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
                allocations::FailAt(n);
                const IoHandle created = fns.Open(wide.c_str(), 0, 0, 0, 0);
                allocations::Disarm();
                if (!allocations::Fired()) {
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
