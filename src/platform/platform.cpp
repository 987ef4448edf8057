// platform.cpp - the parts of the platform layer that are the same on every platform: the
// test hooks (allocation faults, message observer, URL library load failure).
#include <atomic>

#include "platform.h"
#include "platform_internal.h"

namespace plat {
namespace {

// Allocations left until the one that fails (1: the next one); 0 when disarmed.
std::atomic<uint32_t> gAllocationsUntilFailure{0};

std::atomic<MessageObserver> gMessageObserver{nullptr};

std::atomic<bool> gFailInternetLibraryLoad{false};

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

void TestObserveMessages(MessageObserver observer) {
    gMessageObserver.store(observer);
}

void detail::ObserveMessage(const char* text, const char* caption, uint32_t flags) {
    if (MessageObserver observer = gMessageObserver.load()) {
        observer(text, caption, flags);
    }
}

void TestFailInternetLibraryLoad(bool fail) {
    gFailInternetLibraryLoad.store(fail);
}

bool detail::InternetLibraryLoadMustFail() {
    return gFailInternetLibraryLoad.load();
}

} // namespace plat
