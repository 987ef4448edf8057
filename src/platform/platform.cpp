// platform.cpp - the parts of the platform layer that are the same on every platform: the
// allocation fault hook.
#include <atomic>

#include "platform.h"
#include "platform_internal.h"

namespace plat {
namespace {

// Allocations left until the one that fails (1: the next one); 0 when disarmed.
std::atomic<uint32_t> gAllocationsUntilFailure{0};

} // namespace

void TestFailAllocation(uint32_t n) {
    gAllocationsUntilFailure.store(n);
}

bool detail::ShouldFailAllocation() {
    uint32_t left = gAllocationsUntilFailure.load();
    while (left != 0) {
        if (gAllocationsUntilFailure.compare_exchange_weak(left, left - 1)) {
            return left == 1;
        }
    }
    return false;
}

} // namespace plat
