// io_handles.cpp - stream handles. Where an address fits 31 bits once halved (32-bit builds)
// the handle is the record's address shifted right by one, so doubling it gives the record
// back. Elsewhere handles come from a table that refuses any handle it did not give out.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "io/io_stream.h"

namespace {

constexpr bool kAddressHandles = sizeof(void*) == 4;

// Handles are (generation << 20) | (index + 1): positive, and a closed handle stops matching
// once its slot is used again. Issuing and withdrawing take the lock; finding, which every
// read, write and seek does, takes none: slots live in chunks that never move or go away, a
// slot's stream is one atomic word, and a stream is found only under the handle it was given.
class HandleTable {
  public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;
    // Unloading the library gives the slot chunks back; no stream can outlive the library.
    ~HandleTable() {
        for (std::atomic<Slot*>& chunk : chunks_) {
            delete[] chunk.load(std::memory_order_relaxed);
        }
    }

    IoHandle Issue(IoStream* stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t index;
        try {
            if (!free_.empty()) {
                index = free_.back();
                free_.pop_back();
            } else {
                if (used_ >= kIndexMask) {
                    return ERR_NO_RESOURCES;
                }
                index = used_;
                std::atomic<Slot*>& chunk = chunks_[index / kChunkSlots];
                if (chunk.load(std::memory_order_relaxed) == nullptr) {
                    chunk.store(new Slot[kChunkSlots](), std::memory_order_release);
                }
                free_.reserve(used_ + 1); // Withdraw never allocates
                ++used_;
            }
        } catch (const std::bad_alloc&) {
            return ERR_NO_MEMORY;
        }
        Slot& slot = SlotAt(index);
        const auto handle = static_cast<IoHandle>((slot.generation << kIndexBits) | (index + 1));
        stream->selfHandle = handle; // before the stream can be found
        slot.stream.store(stream, std::memory_order_release);
        return handle;
    }

    IoStream* Find(IoHandle handle) const {
        const uint32_t index = IndexOf(handle);
        if (index == kNoIndex) {
            return nullptr;
        }
        const Slot* chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            return nullptr;
        }
        IoStream* stream = chunk[index % kChunkSlots].stream.load(std::memory_order_acquire);
        return stream != nullptr && stream->selfHandle == handle ? stream : nullptr;
    }

    void Withdraw(IoHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t index = IndexOf(handle);
        if (index == kNoIndex || index >= used_) {
            return;
        }
        Slot& slot = SlotAt(index);
        IoStream* stream = slot.stream.load(std::memory_order_relaxed);
        if (stream == nullptr || stream->selfHandle != handle) {
            return;
        }
        slot.stream.store(nullptr, std::memory_order_release);
        slot.generation = slot.generation == kGenerationMask ? 1 : slot.generation + 1;
        free_.push_back(index);
    }

  private:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerationMask = 0x7FF; // keeps the sign bit clear
    static constexpr uint32_t kChunkSlots = 256;
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

    struct Slot {
        std::atomic<IoStream*> stream;
        uint32_t generation; // under the lock only
    };

    // The slot index of a handle, or kNoIndex for one that cannot be a handle.
    static uint32_t IndexOf(IoHandle handle) {
        if (handle <= 0) {
            return kNoIndex;
        }
        const uint32_t index = static_cast<uint32_t>(handle) & kIndexMask;
        return index == 0 ? kNoIndex : index - 1;
    }

    // With the lock held, for an index below used_.
    Slot& SlotAt(uint32_t index) {
        return chunks_[index / kChunkSlots].load(std::memory_order_relaxed)[index % kChunkSlots];
    }

    std::mutex mutex_;
    std::atomic<Slot*> chunks_[(kIndexMask + kChunkSlots) / kChunkSlots] = {};
    uint32_t used_ = 0; // slots ever given out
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
