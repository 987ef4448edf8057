// io_handles.cpp - stream handles. Where an address fits 31 bits once halved (32-bit builds)
// the handle is the record's address shifted right by one, so doubling it gives the record
// back. Elsewhere handles come from a table that refuses any handle it did not give out.
#include <atomic>

#include "io/io_stream.h"

namespace {

constexpr bool kAddressHandles = sizeof(void*) == 4;

// Handles are (generation << 20) | (index + 1): positive, and a closed handle stops matching
// once its slot is used again. Issuing and withdrawing take the table's lock; finding, which
// every read, write and seek does, takes none: slots never move, a slot's stream is one atomic
// word, and a stream is found only under the handle it was given. The slots are the library's
// own zero-initialised storage, which costs only address space until a slot is used: nothing
// runs at load or unload, and the slots go with the library.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF; // keeps the sign bit clear
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr uint32_t kTableSlots = kAddressHandles ? 1 : kIndexMask; // none needed for addresses

struct Slot {
    std::atomic<IoStream*> stream;
    uint32_t generation; // under the lock only
    uint32_t nextFree;   // under the lock only: the next free index, kNoIndex at the end
};

struct HandleTable {
    plat::Lock lock;
    Slot slots[kTableSlots];
    uint32_t used;      // slots ever given out
    uint32_t firstFree; // kNoIndex when none; meaningful only while hasFree
    bool hasFree;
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

Slot& SlotAt(uint32_t index) {
    return gTable.slots[index];
}

IoHandle TableIssue(IoStream* stream) {
    plat::LockHeld held(&gTable.lock);
    uint32_t index;
    if (gTable.hasFree) {
        index = gTable.firstFree;
        gTable.firstFree = SlotAt(index).nextFree;
        gTable.hasFree = gTable.firstFree != kNoIndex;
    } else {
        if (gTable.used >= kTableSlots) {
            return ERR_NO_RESOURCES;
        }
        index = gTable.used++;
    }
    Slot& slot = SlotAt(index);
    const auto handle = static_cast<IoHandle>((slot.generation << kIndexBits) | (index + 1));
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
    plat::LockHeld held(&gTable.lock);
    const uint32_t index = IndexOf(handle);
    if (index == kNoIndex || index >= gTable.used) {
        return;
    }
    Slot& slot = SlotAt(index);
    IoStream* stream = slot.stream.load(std::memory_order_relaxed);
    if (stream == nullptr || stream->selfHandle != handle) {
        return;
    }
    slot.stream.store(nullptr, std::memory_order_release);
    slot.generation = slot.generation == kGenerationMask ? 1 : slot.generation + 1;
    slot.nextFree = gTable.hasFree ? gTable.firstFree : kNoIndex;
    gTable.firstFree = index;
    gTable.hasFree = true;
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
