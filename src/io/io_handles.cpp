// io_handles.cpp - stream handles. Where an address fits 31 bits once halved (32-bit builds)
// the handle is the record's address shifted right by one, so doubling it gives the record
// back. Elsewhere handles come from a table that refuses any handle it did not give out.
#include <atomic>

#include "io/io_stream.h"

namespace {

constexpr bool kAddressHandles = sizeof(void*) == 4;

// Handles are (generation << 20) | (index + 1): positive, and a closed handle stops matching
// once its slot is used again. Nothing here takes a lock: finding, which every read, write and
// seek does, reads one atomic word of a slot that never moves, and a stream is found only under
// the handle it was given; issuing and withdrawing take slots from and give them back to a free
// list whose head carries a count of its changes, so that a slot taken and given back meanwhile
// cannot be mistaken for the one seen. The slots are the library's own zero-initialised storage,
// which costs only address space until a slot is used: nothing runs at load or unload, and the
// slots go with the library.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF; // keeps the sign bit clear
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr uint32_t kTableSlots = kAddressHandles ? 1 : kIndexMask; // none needed for addresses

struct Slot {
    std::atomic<IoStream*> stream;
    std::atomic<uint32_t> generation; // changed by the withdrawing thread before the slot is free
    std::atomic<uint32_t> nextFree;   // in the free list: index + 1 of the next, 0 at the end
};

// The slots lie on other cache lines than the free list's head, which every issue and
// withdrawal writes, so that finding a handle does not wait for that line.
constexpr size_t kCacheLine = 64;

struct HandleTable {
    std::atomic<uint64_t> freeHead; // (changes << 32) | (index + 1) of the first free slot, or 0
    std::atomic<uint32_t> used;     // slots ever given out
    alignas(kCacheLine) Slot slots[kTableSlots];
};

HandleTable gTable{};

// The slot index of a handle, or kNoIndex for one that cannot be a handle.
uint32_t IndexOf(IoHandle handle) {
    if (handle <= 0) {
        return kNoIndex;
    }
    const uint32_t index = static_cast<uint32_t>(handle) & kIndexMask;
    return index == 0 ? kNoIndex : index - 1;
}

uint64_t NextHead(uint64_t head, uint32_t first) {
    return (((head >> 32) + 1) << 32) | first;
}

// A free slot's index + 1, or 0 when none is free.
uint32_t TakeFree() {
    uint64_t head = gTable.freeHead.load(std::memory_order_acquire);
    while (static_cast<uint32_t>(head) != 0) {
        const uint32_t first = static_cast<uint32_t>(head);
        const uint32_t next = gTable.slots[first - 1].nextFree.load(std::memory_order_relaxed);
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
    const auto handle = static_cast<IoHandle>((generation << kIndexBits) | (index + 1));
    stream->selfHandle = handle; // before the stream can be found
    slot.stream.store(stream, std::memory_order_release);
    return handle;
}

IoStream* TableFind(IoHandle handle) {
    const uint32_t index = IndexOf(handle);
    if (index >= kTableSlots) {
        return nullptr;
    }
    IoStream* stream = gTable.slots[index].stream.load(std::memory_order_acquire);
    return stream != nullptr && stream->selfHandle == handle ? stream : nullptr;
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
    const uint32_t generation = slot.generation.load(std::memory_order_relaxed);
    slot.generation.store(generation == kGenerationMask ? 1 : generation + 1,
                          std::memory_order_relaxed);
    GiveBack(index);
}

} // namespace

IoHandle IoHandleIssue(IoStream* stream) {
    IoHandle handle;
    if constexpr (kAddressHandles) {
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
    IoStream* stream = nullptr;
    if (handle > 0) {
        if constexpr (kAddressHandles) {
            stream = reinterpret_cast<IoStream*>(static_cast<uintptr_t>(handle) << 1);
        } else {
            stream = TableFind(handle);
        }
    }
    if (stream == nullptr) {
        plat::SetLastErrorCode(plat::err::kInvalidHandle);
    }
    return stream;
}

void IoHandleWithdraw(IoStream* stream) {
    if (stream->selfHandle > 0) {
        if constexpr (!kAddressHandles) {
            TableWithdraw(stream->selfHandle);
        }
        stream->selfHandle = 0;
    }
}
