// host_state.h - the registry of live handles and the test switch, shared by the library's
// exports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "deroridu.h"
#include "platform.h"
#include "records.h"

namespace deroridu {

// The registry of live handles: a set of addresses split into shards by the region of memory
// they lie in.
// Each shard is an open-addressing table of words: 0 empty, 1 a removed entry, otherwise the
// complement of the record's address with its kind in the lowest bit. Complemented, the table
// does not count as a reference to a record, so a leak checker still reports a tag that is
// never added to a list. Lookups read the words without a lock; adding and removing take the
// shard's lock and change one word, which a lookup passing by sees either way. Only clearing
// out removed entries moves entries: it happens in place under a sequence count that lookups
// check and retry on, and a table that grows is replaced and kept, so a lookup still reading it
// reads valid words. Everything is constant-initialised and never torn down: nothing runs at
// load or unload. Lookups are inline (every call makes one); host_state.cpp changes the set.
namespace registry {

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;
constexpr uintptr_t kListBit = 1; // records are aligned, so the lowest address bit is free
constexpr int kShardBits = 6;
constexpr uint32_t kShards = 1u << kShardBits;
constexpr uint32_t kFirstSlots =
    256; // room for the records a thread keeps live, with few clear-outs

struct Table {
    uint32_t mask;  // slots - 1
    Table* retired; // the table this one replaced, kept for lookups still reading it
    std::atomic<uintptr_t> slots[1]; // `mask + 1` of them
};

// What lookups read and what adding and removing write lie on cache lines of their own, and
// no two shards share one: a lookup on one thread is not slowed by the changes another thread
// makes elsewhere.
constexpr size_t kCacheLine = 64;

struct alignas(kCacheLine) Shard {
    std::atomic<Table*> table;
    std::atomic<uint32_t> sequence; // odd while entries move in place
    alignas(kCacheLine) plat::Lock lock;
    uint32_t live;    // under the lock
    uint32_t removed; // under the lock
};

extern Shard gShards[kShards];

inline uintptr_t entryOf(const void* record, bool list) {
    return ~(reinterpret_cast<uintptr_t>(record) | (list ? kListBit : 0));
}

inline uint64_t hashOf(const void* record) {
    return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)) >> 3) *
           0x9E3779B97F4A7C15ull;
}

// The shard of a record is that of the 1 MiB of address space it lies in: the records a thread
// makes and frees come from its own part of the heap (on the C libraries that give each thread
// an arena of its own) and so mostly share its shards and not another thread's, whose lock and
// table lines then stay in one processor's cache.
constexpr int kRegionBits = 20;

inline Shard& shardOf(const void* record) {
    const uint64_t region =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)) >> kRegionBits;
    return gShards[(region * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
}

inline bool probe(const Table* table, uint64_t hash, uintptr_t entry) {
    for (uint32_t i = static_cast<uint32_t>(hash) & table->mask;; i = (i + 1) & table->mask) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word == entry) {
            return true;
        }
        if (word == kEmpty) {
            return false;
        }
    }
}

} // namespace registry

namespace detail {
// Non-zero while the test switch is armed: only then does a call ask it.
extern std::atomic<uint32_t> gSwitchArmed;
bool consumeSwitch(uint32_t function, int32_t* status);

// The lookup made again under the shard's lock, when entries moved while it ran.
bool isLiveLocked(registry::Shard& shard, uint64_t hash, uintptr_t entry);

// True when the record is one this library made, of the kind, and has not freed.
inline bool isLive(const void* record, bool list) {
    if (!record) {
        return false;
    }
    const uint64_t hash = registry::hashOf(record);
    registry::Shard& shard = registry::shardOf(record);
    const uintptr_t entry = registry::entryOf(record, list);
    const uint32_t before = shard.sequence.load(std::memory_order_acquire);
    const registry::Table* table = shard.table.load(std::memory_order_acquire);
    if (table == nullptr) {
        return false;
    }
    if ((before & 1) == 0) {
        const bool found = registry::probe(table, hash, entry);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (shard.sequence.load(std::memory_order_relaxed) == before) {
            return found;
        }
    }
    return isLiveLocked(shard, hash, entry);
}
} // namespace detail

// One call of an export: counts the call against the test switch. The lookups accept only
// handles this library made and has not freed, of the matching kind; they take no lock, so that
// calls on different lists run side by side. Making and freeing handles lock one shard of the
// registry for a moment. Inline: every export makes one, and most make nothing else.
class Call {
  public:
    explicit Call(uint32_t function) {
        if (detail::gSwitchArmed.load(std::memory_order_acquire) != 0) {
            failed_ = detail::consumeSwitch(function, &status_);
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // True when the test switch fires on this call; status() is then the status to return.
    bool failed() const { return failed_; }
    int32_t status() const { return status_; }

    VektTagRecord* tag(Tag handle) const {
        return detail::isLive(handle, false) ? handle : nullptr;
    }
    VektTagListRecord* list(TagList handle) const {
        return detail::isLive(handle, true) ? handle : nullptr;
    }
    void track(const VektTagRecord* tag);      // may throw std::bad_alloc
    void track(const VektTagListRecord* list); // may throw std::bad_alloc
    void forget(const VektTagRecord* tag);
    void forget(const VektTagListRecord* list);

  private:
    bool failed_ = false;
    int32_t status_ = 0;
};

// Counts one call of `function` against the test switch, for the calls that run caller code.
// True when this call must fail with *status.
bool switchFires(uint32_t function, int32_t* status);

// Runs body, turning any exception (an allocation failure) into `onFailure`, so that nothing
// is thrown across the C boundary.
template <typename Result, typename Body>
Result guarded(Result onFailure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

} // namespace deroridu
