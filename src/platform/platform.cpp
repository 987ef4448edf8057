// platform.cpp - the parts of the platform layer that are the same on every platform: the
// test hooks (allocation, close and write faults, message observer, URL library load failure).
#include <atomic>

#include "platform.h"
#include "platform_internal.h"

namespace plat {
namespace {

// Allocations left until the one that fails (1: the next one); 0 when disarmed.
std::atomic<uint32_t> gAllocationsUntilFailure{0};

std::atomic<uint32_t> gClosesUntilFailure{0};

std::atomic<uint32_t> gWritesUntilFailure{0};
std::atomic<uint32_t> gWriteRoom{0};
std::atomic<uint32_t> gWriteError{0};
std::atomic<bool> gDiskFull{false};

std::atomic<MessageObserver> gMessageObserver{nullptr};

// Counts down an armed hook: true on the call it fires for.
bool CountDown(std::atomic<uint32_t>& left) {
    uint32_t value = left.load();
    while (value != 0) {
        if (left.compare_exchange_weak(value, value - 1)) {
            return value == 1;
        }
    }
    return false;
}

std::atomic<bool> gFailInternetLibraryLoad{false};

std::atomic<bool> gRefuseSystemDirectorySearch{false};

} // namespace

void TestFailAllocation(uint32_t n) {
    gAllocationsUntilFailure.store(n);
}

bool detail::ShouldFailAllocation() {
    return CountDown(gAllocationsUntilFailure);
}

void TestFailFileClose(uint32_t n) {
    gClosesUntilFailure.store(n);
}

bool detail::ShouldFailFileClose() {
    return CountDown(gClosesUntilFailure);
}

uint32_t TestFailFileWrite(uint32_t n, uint32_t room, uint32_t error) {
    const uint32_t left = gWritesUntilFailure.exchange(0); // disarmed while the fault changes
    gWriteRoom.store(room);
    gWriteError.store(error);
    gWritesUntilFailure.store(n);
    return left;
}

void TestFillDisk(bool full) {
    gDiskFull.store(full);
}

bool detail::WriteFaultRefuses(uint32_t* count) {
    if (gDiskFull.load()) {
        SetLastErrorCode(err::kDiskFull);
        return true;
    }
    if (!CountDown(gWritesUntilFailure)) {
        return false;
    }
    const uint32_t room = gWriteRoom.load();
    const uint32_t error = gWriteError.load();
    if (error != 0 || room == 0) {
        SetLastErrorCode(error != 0 ? error : err::kDiskFull);
        return true;
    }
    *count = room < *count ? room : *count; // then the disk is full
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

void TestRefuseSystemDirectorySearch(bool refuse) {
    gRefuseSystemDirectorySearch.store(refuse);
}

bool detail::SystemDirectorySearchRefused() {
    return gRefuseSystemDirectorySearch.load();
}

} // namespace plat
