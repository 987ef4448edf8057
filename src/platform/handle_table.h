// handle_table.h - positive 31-bit handles for records, issued, found and withdrawn without a
// lock, shared by the driver's stream handles and the memory-stream library's. Private to the
// project's libraries: hosts see only the handle values.
//
// A handle is the count of handles issued before it times an odd constant, modulo 2^31: a
// closed handle's value is given out again only after 2^31 - 1 further issues, so a handle a
// host kept after its close finds nothing rather than another record. The values look random,
// so that one a host's own I/O table gave out is unlikely to be taken for one of these. The slot
// is the handle's low bits, which for handles issued one after another lie far apart: finding a
// handle does not wait for the cache line that opening or closing the next one writes.
//
// Everything is zero-initialised storage with constant initialisation: nothing runs at load or
// unload, and untouched slots cost only address space.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

template <typename Record, uint32_t kSlotBits>
class HandleTable {
  public:
    static constexpr uint32_t kSlots = 1u << kSlotBits;

    // A handle for the record, or 0 when every slot is in use.
    int32_t Issue(Record* record) {
        // A full table gives up after trying each slot once.
        for (uint32_t attempt = 0; attempt < kSlots; ++attempt) {
            const auto handle = static_cast<int32_t>(
                issued_.fetch_add(kSpread, std::memory_order_relaxed) & kHandleMask);
            if (handle == 0) {
                continue; // 0 is no handle
            }
            Slot& slot = slots_[SlotOf(handle)];
            int32_t free = 0;
            if (slot.handle.compare_exchange_strong(free, handle, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed)) {
                slot.record.store(record, std::memory_order_release);
                live_.fetch_add(1, std::memory_order_relaxed);
                return handle;
            }
        }
        return 0;
    }

    // The record behind a handle; null for anything that is not a handle given out and not yet
    // withdrawn.
    Record* Find(int32_t handle) const {
        if (handle <= 0) {
            return nullptr;
        }
        const Slot& slot = slots_[SlotOf(handle)];
        if (slot.handle.load(std::memory_order_acquire) != handle) {
            return nullptr;
        }
        Record* record = slot.record.load(std::memory_order_acquire);
        // Still the same handle: the slot was not withdrawn and given out again in between.
        if (record == nullptr || slot.handle.load(std::memory_order_acquire) != handle) {
            return nullptr;
        }
        return record;
    }

    // Ends a handle: true for the one call that withdraws it while it is given out.
    bool Withdraw(int32_t handle) {
        if (handle <= 0) {
            return false;
        }
        Slot& slot = slots_[SlotOf(handle)];
        int32_t expected = handle;
        if (!slot.handle.compare_exchange_strong(expected, kWithdrawing, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
            return false;
        }
        slot.record.store(nullptr, std::memory_order_relaxed);
        slot.handle.store(0, std::memory_order_release); // free for the next issue
        live_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    // Handles given out and not yet withdrawn.
    uint32_t Live() const { return live_.load(std::memory_order_relaxed); }

  private:
    static constexpr uint32_t kHandleMask = 0x7FFFFFFFu; // keeps the sign bit clear
    // Odd: the handles of 2^31 issues in a row are all different. Consecutive handles' slots
    // lie 0x79B1 slots apart.
    static constexpr uint32_t kSpread = 0x9E3779B1u;
    static constexpr int32_t kWithdrawing = -1; // neither free nor a handle
    static constexpr size_t kCacheLine = 64;

    struct Slot {
        std::atomic<int32_t> handle; // 0 while free
        std::atomic<Record*> record;
    };

    static_assert(kSlotBits >= 8 && kSlotBits <= 24, "a useful number of slots");

    static uint32_t SlotOf(int32_t handle) { return static_cast<uint32_t>(handle) & (kSlots - 1); }

    // Issuing writes these; on lines of their own, away from the slots lookups read and from
    // each other, as every open and close of every thread writes them.
    alignas(kCacheLine) std::atomic<uint32_t> issued_{0}; // the issue count times kSpread
    alignas(kCacheLine) std::atomic<uint32_t> live_{0};
    alignas(kCacheLine) Slot slots_[kSlots]{};
};

} // namespace plat
