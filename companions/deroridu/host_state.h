// host_state.h - the registry of live handles with its pools of records for reuse, and the test
// switch, shared by the library's exports.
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
// complement of the record's address with its kind in the lowest bit and, for a record waiting
// in the shard's pool, the pool bit. Complemented, the table does not count as a reference to a
// record, so a leak checker still reports a tag that is never added to a list. Lookups read the
// words without a lock and match only the word of a live record; making, pooling and removing
// take the shard's lock and change one word, which a lookup passing by sees either way. Only
// clearing out removed entries moves entries: it happens in place under a sequence count that
// lookups check and retry on, and a table that grows is replaced and kept, so a lookup still
// reading it reads valid words. Everything is constant-initialised and never torn down: nothing
// runs at load or unload. Lookups are inline (every call makes one); host_state.cpp changes the
// set.
//
// Every record the table holds knows its slot (kept by the shard's lock as entries move), so that
// pooling or freeing it, or taking it out of a pool, changes that one word without a probe.
//
// Freed records wait in their shard's pools, a bounded one for tags and one for lists, for the
// next creation on a thread that last made a record in that shard. They stay in the table with
// the pool bit, so that taking one out again never needs room; the pools are linked through the
// records from the shard, so that records left in them at exit are reachable for a leak
// checker, and a pooled record keeps no pointer to another record that a caller could leak.
namespace registry {

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;
constexpr uintptr_t kListBit = 1;   // records are aligned, so the lowest address bits are free
constexpr uintptr_t kPooledBit = 2; // the record waits in its shard's pool
constexpr int kShardBits = 6;
constexpr uint32_t kShards = 1u << kShardBits;
constexpr uint32_t kFirstSlots =
    256; // room for the records a thread keeps live, with few clear-outs
constexpr uint32_t kPooledTags = 64; // four pages' worth of tags on each shard
constexpr uint32_t kPooledLists = 8; // a page's and a document's, four times
constexpr int kWordBits = static_cast<int>(sizeof(uintptr_t) * 8);
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uintptr_t kGolden = 0x9E3779B97F4A7C15u;
#else
constexpr uintptr_t kGolden = 0x9E3779B9u;
#endif

struct Table {
    uint32_t mask;  // slots - 1
    uint32_t shift; // a hash's top bits that pick the first slot: the word's bits less log2(slots)
    Table* retired; // the table this one replaced, kept for lookups still reading it
    std::atomic<uintptr_t> slots[1]; // `mask + 1` of them
};

// The table of a shard that has had no entry yet: two empty slots, never written. Lookups then
// need not test for a missing table.
struct NoTable {
    Table table;
    std::atomic<uintptr_t> second; // the table's second slot
};
extern NoTable gNoTable;

// What lookups read and what making and freeing records write lie on cache lines of their own,
// and no two shards share one: a lookup on one thread is not slowed by the changes another
// thread makes elsewhere.
constexpr size_t kCacheLine = 64;

struct alignas(kCacheLine) Shard {
    std::atomic<Table*> table{&gNoTable.table};
    std::atomic<uint32_t> sequence; // odd while entries move in place
    alignas(kCacheLine) plat::Lock lock;
    // The rest under the lock.
    uint32_t live;    // entries of live and pooled records
    uint32_t removed; // removed entries
    uint32_t pooledTags;
    uint32_t pooledLists;
    VektTagRecord* freeTags; // the pools, linked through the records' nextFree
    VektTagListRecord* freeLists;
};

extern Shard gShards[kShards];

inline uintptr_t entryOf(const void* record, bool list) {
    return ~(reinterpret_cast<uintptr_t>(record) | (list ? kListBit : 0));
}

// Multiplicative: the top bits depend on every address bit.
inline uintptr_t hashOf(const void* record) {
    return reinterpret_cast<uintptr_t>(record) * kGolden;
}

// The shard of a record is that of the 1 MiB of address space it lies in: the records a thread
// makes and frees come from its own part of the heap (on the C libraries that give each thread
// an arena of its own) and so mostly share its shards and not another thread's, whose lock and
// table lines then stay in one processor's cache.
constexpr int kRegionBits = 20;

inline Shard& shardOf(const void* record) {
    const uintptr_t region = reinterpret_cast<uintptr_t>(record) >> kRegionBits;
    return gShards[(region * kGolden) >> (kWordBits - kShardBits)];
}

inline bool probe(const Table* table, uintptr_t hash, uintptr_t entry) {
    uintptr_t i = hash >> table->shift;
    for (;;) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word == entry) {
            return true;
        }
        if (word == kEmpty) {
            return false;
        }
        i = (i + 1) & table->mask;
    }
}

} // namespace registry

namespace detail {
// Non-zero while the test switch is armed: only then does a call ask it.
extern std::atomic<uint32_t> gSwitchArmed;

// Whether the test switch fired on a call, and the status the call then returns.
struct SwitchOutcome {
    int32_t status;
    bool fired;
};
SwitchOutcome consumeSwitch(uint32_t function);

// The lookup made again under the shard's lock, when entries moved while it ran.
bool isLiveLocked(registry::Shard& shard, uintptr_t hash, uintptr_t entry);

// True when the test switch is disarmed: a call then counts nothing.
inline bool switchDisarmed() {
    return gSwitchArmed.load(std::memory_order_acquire) == 0;
}

// True when a lookup finds the record's live entry straight away; false says nothing more, and
// isLive settles it. (Entries that move only ever hide an entry from a lookup, never show one
// that is not there.) Null needs no test of its own: no entry is the complement of 0.
inline bool foundLive(const void* record, bool list) {
    const registry::Table* table = registry::shardOf(record).table.load(std::memory_order_acquire);
    return registry::probe(table, registry::hashOf(record), registry::entryOf(record, list));
}

// True when the record is one this library made, of the kind, and has neither freed nor pooled.
// A lookup that finds its entry is right; only one that misses checks the sequence count.
inline bool isLive(const void* record, bool list) {
    if (!record) {
        return false;
    }
    registry::Shard& shard = registry::shardOf(record);
    const uint32_t before = shard.sequence.load(std::memory_order_acquire);
    const registry::Table* table = shard.table.load(std::memory_order_acquire);
    const uintptr_t hash = registry::hashOf(record);
    const uintptr_t entry = registry::entryOf(record, list);
    if (registry::probe(table, hash, entry)) {
        return true;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && shard.sequence.load(std::memory_order_relaxed) == before) {
        return false;
    }
    return isLiveLocked(shard, hash, entry);
}
} // namespace detail

// One call of an export on its checked way: counts the call against the test switch. The
// lookups accept only handles this library made and has not freed, of the matching kind; they
// take no lock, so that calls on different lists run side by side. Making and freeing records
// lock one shard of the registry for a moment (newTag and the others below).
class Call {
  public:
    explicit Call(uint32_t function) {
        if (detail::gSwitchArmed.load(std::memory_order_acquire) != 0) {
            const detail::SwitchOutcome outcome = detail::consumeSwitch(function);
            failed_ = outcome.fired;
            status_ = outcome.status;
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

  private:
    bool failed_ = false;
    int32_t status_ = 0;
};

// A new live tag in no list, or list without tags: a pooled record when the shard of the record
// this thread made last has one, else a new one; null when memory is short, with nothing
// changed.
VektTagRecord* newTag(uint32_t number, uint32_t type) noexcept;
VektTagListRecord* newList() noexcept;
// Frees a live tag in no list, or a live list with its tags: their handles are refused from
// then on, and the records go to their shards' pools or, past the bound, back to the heap.
void destroy(VektTagRecord* tag);
void destroy(VektTagListRecord* list);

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
