// io_handles.cpp - issuing and withdrawing stream handles (io_handles.h finds them).
#include <atomic>

#include "io/io_handles.h"

namespace iohandles {

// All zero is the valid starting state: an empty free list, no slot used, and generation 0
// everywhere, so the first handle issued is 1.
HandleTable gTable{};

} // namespace iohandles

namespace {

using iohandles::gTable;
using iohandles::IndexOf;
using iohandles::kAddressHandles;
using iohandles::kGenerationMask;
using iohandles::kIndexBits;
using iohandles::kNoIndex;
using iohandles::kTableSlots;
using iohandles::Slot;

// Raises the change count in the upper half and puts first in the lower: count 5 with first 7
// gives (6 << 32) | 7.
uint64_t NextHead(uint64_t head, uint32_t first) {
    return (((head >> 32) + 1) << 32) | first;
}

// A free slot's index + 1, or 0 when none is free.
uint32_t TakeFree() {
    uint64_t head = gTable.freeHead.load(std::memory_order_acquire);
    while (static_cast<uint32_t>(head) != 0) {
        const uint32_t first = static_cast<uint32_t>(head);
        // Another thread may take this slot meanwhile and leave next stale; the changed count then
        // fails the exchange, which reloads head for another try.
        const uint32_t next = gTable.slots[first - 1].nextFree.load(std::memory_order_relaxed);
        // Acquire pairs with the release in GiveBack, so the taker sees the generation the
        // withdrawing thread stored.
        if (gTable.freeHead.compare_exchange_weak(
                head, NextHead(head, next), std::memory_order_acquire, std::memory_order_acquire)) {
            return first;
        }
    }
    return 0;
}

void GiveBack(uint32_t index) {
    uint64_t head = gTable.freeHead.load(std::memory_order_relaxed);
    do {
        gTable.slots[index].nextFree.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
    } while (!gTable.freeHead.compare_exchange_weak(
        head, NextHead(head, index + 1), std::memory_order_release, std::memory_order_relaxed));
}

// A slot never given out, or kNoIndex when all have been.
uint32_t TakeUnused() {
    uint32_t used = gTable.used.load(std::memory_order_relaxed);
    while (used < kTableSlots) {
        // A failed exchange reloads used, and the bound is tested again, so the counter never
        // passes kTableSlots.
        if (gTable.used.compare_exchange_weak(used, used + 1, std::memory_order_relaxed)) {
            return used;
        }
    }
    return kNoIndex;
}

IoHandle TableIssue(IoStream* stream) {
    const uint32_t free = TakeFree();
    const uint32_t index = free != 0 ? free - 1 : TakeUnused();
    if (index == kNoIndex) {
        return ERR_NO_RESOURCES;
    }
    Slot& slot = gTable.slots[index];
    const uint32_t generation = slot.generation.load(std::memory_order_relaxed);
    // Index 4 in generation 2 gives (2 << 20) | 5 = 2097157. The largest index and generation give
    // 0x7FFFFFFF, still positive.
    const auto handle = static_cast<IoHandle>((generation << kIndexBits) | (index + 1));
    stream->selfHandle = handle; // before the stream can be found
    // Release pairs with the acquire in IoStreamFind, which reads selfHandle through this pointer.
    slot.stream.store(stream, std::memory_order_release);
    return handle;
}

void TableWithdraw(IoHandle handle) {
    const uint32_t index = IndexOf(handle);
    if (index >= kTableSlots) {
        return;
    }
    Slot& slot = gTable.slots[index];
    IoStream* stream = slot.stream.load(std::memory_order_acquire);
    // Only the one withdrawal that empties the slot gives it back.
    if (stream == nullptr || stream->selfHandle != handle ||
        !slot.stream.compare_exchange_strong(stream, nullptr, std::memory_order_acq_rel)) {
        return;
    }
    // Must change before GiveBack, since the next owner builds its handle from it. After 0x7FF it
    // restarts at 1, so 0 marks only a slot's first use.
    const uint32_t generation = slot.generation.load(std::memory_order_relaxed);
    slot.generation.store(generation == kGenerationMask ? 1 : generation + 1,
                          std::memory_order_relaxed);
    GiveBack(index);
}

} // namespace

IoHandle IoHandleIssue(IoStream* stream) {
    IoHandle handle;
    if constexpr (kAddressHandles) {
        // Record addresses are even, so the shift loses nothing: 0x00401000 becomes 0x00200800.
        handle = static_cast<IoHandle>(reinterpret_cast<uintptr_t>(stream) >> 1);
    } else {
        handle = TableIssue(stream);
    }
    if (handle > 0) {
        stream->selfHandle = handle;
    }
    return handle;
}

IoStream* IoStreamFromHandle(IoHandle handle) {
    IoStream* stream = IoStreamFind(handle);
    if (stream == nullptr) {
        // Lets a caller that maps the last error report ERR_INVALID_HANDLE.
        plat::SetLastErrorCode(plat::err::kInvalidHandle);
    }
    return stream;
}

void IoHandleWithdraw(IoStream* stream) {
    if (stream->selfHandle > 0) {
        if constexpr (!kAddressHandles) {
            TableWithdraw(stream->selfHandle);
        }
        // Makes a second withdrawal of the same record do nothing.
        stream->selfHandle = 0;
    }
}
