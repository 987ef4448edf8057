// io_handles.cpp - stream handles. Where an address fits 31 bits once halved (32-bit builds)
// the handle is the record's address shifted right by one, so doubling it gives the record
// back. Elsewhere handles come from a table that refuses any handle it did not give out.
#include <mutex>
#include <new>
#include <vector>

#include "io/io_stream.h"

namespace {

constexpr bool kAddressHandles = sizeof(void*) == 4;

// Handles are (generation << 20) | (index + 1): positive, and a closed handle stops matching
// once its slot is used again.
class HandleTable {
  public:
    IoHandle Issue(IoStream* stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t index;
        try {
            if (!free_.empty()) {
                index = free_.back();
                free_.pop_back();
            } else {
                if (slots_.size() >= kIndexMask) {
                    return ERR_NO_RESOURCES;
                }
                slots_.push_back(Slot{nullptr, 1});
                free_.reserve(slots_.size()); // Withdraw never allocates
                index = static_cast<uint32_t>(slots_.size() - 1);
            }
        } catch (const std::bad_alloc&) {
            return ERR_NO_MEMORY;
        }
        slots_[index].stream = stream;
        return static_cast<IoHandle>((slots_[index].generation << kIndexBits) | (index + 1));
    }

    IoStream* Find(IoHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Slot* slot = SlotOf(handle);
        return slot != nullptr ? slot->stream : nullptr;
    }

    void Withdraw(IoHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = SlotOf(handle);
        if (slot == nullptr) {
            return;
        }
        slot->stream = nullptr;
        slot->generation = slot->generation == kGenerationMask ? 1 : slot->generation + 1;
        free_.push_back(static_cast<uint32_t>(slot - slots_.data()));
    }

  private:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerationMask = 0x7FF; // keeps the sign bit clear

    struct Slot {
        IoStream* stream;
        uint32_t generation;
    };

    Slot* SlotOf(IoHandle handle) {
        if (handle <= 0) {
            return nullptr;
        }
        const uint32_t value = static_cast<uint32_t>(handle);
        const uint32_t index = (value & kIndexMask);
        if (index == 0 || index > slots_.size()) {
            return nullptr;
        }
        Slot& slot = slots_[index - 1];
        if (slot.stream == nullptr || slot.generation != (value >> kIndexBits)) {
            return nullptr;
        }
        return &slot;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

} // namespace

IoHandle IoHandleIssue(IoStream* stream) {
    IoHandle handle;
    if constexpr (kAddressHandles) {
        handle = static_cast<IoHandle>(reinterpret_cast<uintptr_t>(stream) >> 1);
    } else {
        handle = Table().Issue(stream);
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
            stream = Table().Find(handle);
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
            Table().Withdraw(stream->selfHandle);
        }
        stream->selfHandle = 0;
    }
}
