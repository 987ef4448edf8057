// io_handles.h - finding the stream behind a handle, inline, as every read, write and seek does.
// Where an address fits 31 bits once halved (32-bit builds) the handle is the record's address
// shifted right by one, so doubling it gives the record back. Elsewhere handles come from a
// table that refuses any handle it did not give out; io_handles.cpp issues and withdraws them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "io/io_stream.h"

namespace iohandles {

constexpr bool kAddressHandles = sizeof(void*) == 4;

// Handles are (generation << 20) | (index + 1): positive, and a closed handle stops matching
// once its slot is used again. Nothing here takes a lock: finding reads one atomic word of a
// slot that never moves, and a stream is found only under the handle it was given; issuing and
// withdrawing take slots from and give them back to a free list whose head carries a count of
// its changes, so that a slot taken and given back meanwhile cannot be mistaken for the one
// seen. The slots are the library's own zero-initialised storage, which costs only address
// space until a slot is used: nothing runs at load or unload, and the slots go with the library.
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

extern HandleTable gTable;

// The slot index of a handle, or kNoIndex for one that cannot be a handle.
inline uint32_t IndexOf(IoHandle handle) {
    if (handle <= 0) {
        return kNoIndex;
    }
    const uint32_t index = static_cast<uint32_t>(handle) & kIndexMask;
    return index == 0 ? kNoIndex : index - 1;
}

} // namespace iohandles

// IoStreamFromHandle without the last error: the record, or null.
__attribute__((always_inline)) inline IoStream* IoStreamFind(IoHandle handle) {
    if (handle <= 0) {
        return nullptr;
    }
    if constexpr (iohandles::kAddressHandles) {
        return reinterpret_cast<IoStream*>(static_cast<uintptr_t>(handle) << 1);
    } else {
        const uint32_t index = iohandles::IndexOf(handle);
        if (index >= iohandles::kTableSlots) {
            return nullptr;
        }
        IoStream* stream = iohandles::gTable.slots[index].stream.load(std::memory_order_acquire);
        return stream != nullptr && stream->selfHandle == handle ? stream : nullptr;
    }
}
