// host_state.cpp - the host library's registry of live handles (host_state.h describes it and
// looks handles up): making room, adding, pooling and removing records, making and freeing
// them for the exports; and the test switch.
#include "host_state.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform.h"

namespace deroridu {

registry::NoTable registry::gNoTable = {{1, registry::kWordBits - 1, nullptr, {}}, {}};
static_assert(offsetof(registry::NoTable, second) ==
                  offsetof(registry::Table, slots) + sizeof(std::atomic<uintptr_t>),
              "the empty table's second slot follows its first");
static_assert(alignof(VektTagRecord) >= 4 && alignof(VektTagListRecord) >= 4,
              "the lowest two address bits of a record are free for the kind and the pool");
registry::Shard registry::gShards[registry::kShards] = {};

bool detail::isLiveLocked(registry::Shard& shard, uintptr_t hash, uintptr_t entry) {
    // Entries were moving: once more under the lock, which the mover holds.
    plat::LockHeld held(&shard.lock);
    return registry::probe(shard.table.load(std::memory_order_relaxed), hash, entry);
}

namespace {

using namespace registry;

// The shard of the record this thread made last, from whose pools its next records come: a
// thread's records then stay in its own shards, and a thread that frees another's records does
// not take up that thread's shards. Trivially destructible and constant-initialised, so that
// it runs nothing at thread start or exit. Null until the thread has made a record.
PLAT_THREAD_LOCAL_FAST thread_local Shard* tLastShard = nullptr;

uintptr_t pooledEntryOf(const void* record, bool list) {
    return entryOf(record, list) & ~kPooledBit; // the complement, so the bit is cleared
}

Table* newTable(uint32_t slots, int slotBits) {
    void* memory = ::operator new(sizeof(Table) + (slots - 1) * sizeof(std::atomic<uintptr_t>));
    auto* table = static_cast<Table*>(memory);
    table->mask = slots - 1;
    table->shift = static_cast<uint32_t>(kWordBits - slotBits);
    table->retired = nullptr;
    for (uint32_t i = 0; i < slots; ++i) {
        new (&table->slots[i]) std::atomic<uintptr_t>(kEmpty);
    }
    return table;
}

int bitsOf(uint32_t slots) {
    int bits = 0;
    while ((1u << bits) < slots) {
        ++bits;
    }
    return bits;
}

// With the shard's lock held: places an entry that is not in the table; returns its slot.
uint32_t place(Table* table, uintptr_t hash, uintptr_t entry) {
    for (uint32_t i = static_cast<uint32_t>(hash >> table->shift);; i = (i + 1) & table->mask) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word == kEmpty || word == kRemoved) {
            table->slots[i].store(entry, std::memory_order_release);
            return i;
        }
    }
}

template <typename Record>
constexpr bool isList() {
    return std::is_same<Record, VektTagListRecord>::value;
}

// With the shard's lock held: places the entry `word` of a record the table holds, and tells
// the record its new slot.
void replace(Table* table, uintptr_t word) {
    const uintptr_t address = ~word & ~(kListBit | kPooledBit);
    const uint32_t slot = place(table, hashOf(reinterpret_cast<const void*>(address)), word);
    if ((~word & kListBit) != 0) {
        reinterpret_cast<VektTagListRecord*>(address)->slot = slot;
    } else {
        reinterpret_cast<VektTagRecord*>(address)->slot = slot;
    }
}

// With the shard's lock held: makes room for one more entry, keeping at least a quarter of the
// slots empty so that every probe ends.
void makeRoom(Shard& shard) {
    Table* table = shard.table.load(std::memory_order_relaxed);
    const uint32_t slots = table != &gNoTable.table ? table->mask + 1 : 0;
    if (slots != 0 && (shard.live + shard.removed + 1) * 4 <= slots * 3) {
        return;
    }
    if (slots != 0 && (shard.live + 1) * 4 <= slots) {
        // Mostly removed entries: clear them out in place, the entries kept in a copy meanwhile.
        std::vector<uintptr_t> keep;
        keep.reserve(shard.live);
        for (uint32_t i = 0; i < slots; ++i) {
            const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
            if (word != kEmpty && word != kRemoved) {
                keep.push_back(word);
            }
        }
        const uint32_t sequence = shard.sequence.load(std::memory_order_relaxed);
        shard.sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (uint32_t i = 0; i < slots; ++i) {
            table->slots[i].store(kEmpty, std::memory_order_relaxed);
        }
        for (uintptr_t entry : keep) {
            replace(table, entry);
        }
        shard.sequence.store(sequence + 2, std::memory_order_release);
        shard.removed = 0;
        return;
    }
    const uint32_t grownSlots = slots ? slots * 2 : kFirstSlots;
    Table* grown = newTable(grownSlots, bitsOf(grownSlots));
    for (uint32_t i = 0; i < slots; ++i) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word != kEmpty && word != kRemoved) {
            replace(grown, word);
        }
    }
    grown->retired = slots != 0 ? table : nullptr;
    shard.table.store(grown, std::memory_order_release);
    shard.removed = 0;
}

// Adds a new record's entry; returns its shard. May throw std::bad_alloc, with nothing changed.
template <typename Record>
Shard& add(Record* record) {
    Shard& shard = shardOf(record);
    plat::LockHeld held(&shard.lock);
    makeRoom(shard); // may throw
    record->slot = place(shard.table.load(std::memory_order_relaxed), hashOf(record),
                         entryOf(record, isList<Record>()));
    ++shard.live;
    return shard;
}

// With the shard's lock held: the record's entry becomes `word`, in the slot the record knows.
template <typename Record>
void mark(Shard& shard, Record* record, uintptr_t word) {
    shard.table.load(std::memory_order_relaxed)
        ->slots[record->slot]
        .store(word, std::memory_order_release);
}

template <typename Record>
void markPooled(Shard& shard, Record* record) {
    mark(shard, record, pooledEntryOf(record, isList<Record>()));
}

template <typename Record>
void markLive(Shard& shard, Record* record) {
    mark(shard, record, entryOf(record, isList<Record>()));
}

template <typename Record>
void markRemoved(Shard& shard, Record* record) {
    mark(shard, record, kRemoved);
    --shard.live;
    ++shard.removed;
}

// Takes the lock of `next` in place of that of `held` (null: none), while records of one shard
// after another are freed: a list's records mostly lie in one shard, so its tags and itself
// cost one acquisition. Returns `next`.
[[gnu::noinline]] Shard* relock(Shard* held, Shard* next) {
    if (held) {
        plat::LockRelease(&held->lock);
    }
    plat::LockAcquire(&next->lock);
    return next;
}

// With the lock of the tag's shard held: pools the reset tag, or, with the pool full, removes
// it and links it to *doomed, to be deleted once no lock is held.
void retire(Shard& shard, VektTagRecord* tag, VektTagRecord** doomed) {
    if (shard.pooledTags < kPooledTags) {
        markPooled(shard, tag);
        tag->nextFree = shard.freeTags;
        shard.freeTags = tag;
        ++shard.pooledTags;
    } else {
        markRemoved(shard, tag);
        tag->nextFree = *doomed;
        *doomed = tag;
    }
}

// The same for a list record emptied of its tags; *doomed is set when it is to be deleted.
void retire(Shard& shard, VektTagListRecord* list, VektTagListRecord** doomed) {
    if (shard.pooledLists < kPooledLists) {
        markPooled(shard, list);
        list->nextFree = shard.freeLists;
        shard.freeLists = list;
        ++shard.pooledLists;
    } else {
        markRemoved(shard, list);
        *doomed = list;
    }
}

void deleteAll(VektTagRecord* doomed) {
    while (doomed) {
        VektTagRecord* next = doomed->nextFree;
        delete doomed;
        doomed = next;
    }
}

// The test switch. `gSwitchArmed` is read by every call without a lock; the countdown is
// changed under the switch's own lock, taken only while a switch is armed.
struct Switch {
    plat::Lock lock;
    uint32_t function;
    uint32_t countdown;
    int32_t status;
};

Switch gSwitch = {};

} // namespace

std::atomic<uint32_t> detail::gSwitchArmed{0};

detail::SwitchOutcome detail::consumeSwitch(uint32_t function) {
    if (gSwitchArmed.load(std::memory_order_acquire) == 0) {
        return {0, false};
    }
    plat::LockHeld held(&gSwitch.lock);
    if (gSwitch.countdown == 0 || gSwitch.function != function) {
        return {0, false};
    }
    if (--gSwitch.countdown != 0) {
        return {0, false};
    }
    gSwitchArmed.store(0, std::memory_order_release);
    return {gSwitch.status, true};
}

namespace {

// The heap's way to a new record, when the pool of this thread's shard is empty: null when
// memory is short, with nothing changed.
template <typename Record>
[[gnu::noinline]] Record* newFromHeap() noexcept {
    return guarded<Record*>(nullptr, [] {
        auto record = std::make_unique<Record>(); // may throw
        tLastShard = &add(record.get());          // may throw
        return record.release();
    });
}

// With the shard's lock held: a record from the pool, live again, or null.
template <typename Record>
Record* takePooled(Shard& shard, Record*& pool, uint32_t& pooled) {
    Record* record = pool;
    if (record) {
        pool = record->nextFree;
        --pooled;
        record->nextFree = nullptr; // a live record points at no pooled one
        markLive(shard, record);
    }
    return record;
}

} // namespace

VektTagRecord* newTag(uint32_t number, uint32_t type) noexcept {
    VektTagRecord* tag = nullptr;
    if (Shard* shard = tLastShard) {
        plat::LockHeld held(&shard->lock);
        tag = takePooled(*shard, shard->freeTags, shard->pooledTags);
    }
    if (!tag) {
        tag = newFromHeap<VektTagRecord>();
        if (!tag) {
            return nullptr;
        }
    }
    // Not yet a handle the caller holds: set without the lock.
    tag->number = number;
    tag->type = type;
    tag->heldType = type;
    return tag;
}

VektTagListRecord* newList() noexcept {
    if (Shard* shard = tLastShard) {
        plat::LockHeld held(&shard->lock);
        if (VektTagListRecord* list = takePooled(*shard, shard->freeLists, shard->pooledLists)) {
            return list;
        }
    }
    return newFromHeap<VektTagListRecord>();
}

void destroy(VektTagRecord* tag) {
    VektTagRecord* doomed = nullptr;
    Shard& shard = shardOf(tag);
    {
        plat::LockHeld held(&shard.lock);
        tag->reset();
        retire(shard, tag, &doomed);
    }
    deleteAll(doomed);
}

void destroy(VektTagListRecord* list) {
    // The records are reset under their shard's lock: the pool's next taker on another thread
    // then sees them reset.
    VektTagRecord* doomed = nullptr;
    VektTagListRecord* doomedList = nullptr;
    Shard* held = nullptr;
    list->tags.drain([&](VektTagRecord* tag) {
        Shard* shard = &shardOf(tag);
        if (shard != held) {
            held = relock(held, shard);
        }
        tag->reset();
        retire(*shard, tag, &doomed);
    });
    Shard* shard = &shardOf(list);
    if (shard != held) {
        held = relock(held, shard);
    }
    retire(*shard, list, &doomedList);
    plat::LockRelease(&held->lock);
    deleteAll(doomed);
    delete doomedList;
}

bool switchFires(uint32_t function, int32_t* status) {
    const detail::SwitchOutcome outcome = detail::consumeSwitch(function);
    if (outcome.fired) {
        *status = outcome.status;
    }
    return outcome.fired;
}

} // namespace deroridu

extern "C" void VEK_CALL VektTestFailCall(uint32_t function, uint32_t n, int32_t status) {
    plat::LockHeld held(&deroridu::gSwitch.lock);
    deroridu::gSwitch.function = function;
    deroridu::gSwitch.countdown = n;
    deroridu::gSwitch.status = status;
    deroridu::detail::gSwitchArmed.store(n != 0 ? 1 : 0, std::memory_order_release);
}
