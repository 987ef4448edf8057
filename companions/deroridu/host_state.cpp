// host_state.cpp - the host library's registry of live handles (host_state.h describes it and
// looks handles up): making room, adding and removing; and the test switch.
#include "host_state.h"

#include <atomic>
#include <new>
#include <vector>

#include "platform.h"

namespace deroridu {

registry::Shard registry::gShards[registry::kShards] = {};

bool detail::isLiveLocked(registry::Shard& shard, uint64_t hash, uintptr_t entry) {
    // Entries were moving: once more under the lock, which the mover holds.
    plat::LockHeld held(&shard.lock);
    return registry::probe(shard.table.load(std::memory_order_relaxed), hash, entry);
}

namespace {

using namespace registry;

Table* newTable(uint32_t slots) {
    void* memory = ::operator new(sizeof(Table) + (slots - 1) * sizeof(std::atomic<uintptr_t>));
    auto* table = static_cast<Table*>(memory);
    table->mask = slots - 1;
    table->retired = nullptr;
    for (uint32_t i = 0; i < slots; ++i) {
        new (&table->slots[i]) std::atomic<uintptr_t>(kEmpty);
    }
    return table;
}

// With the shard's lock held: places an entry that is not in the table.
void place(Table* table, uint64_t hash, uintptr_t entry) {
    for (uint32_t i = static_cast<uint32_t>(hash) & table->mask;; i = (i + 1) & table->mask) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word == kEmpty || word == kRemoved) {
            table->slots[i].store(entry, std::memory_order_release);
            return;
        }
    }
}

uint64_t hashOfEntry(uintptr_t entry) {
    return hashOf(reinterpret_cast<const void*>(~entry & ~kListBit));
}

// With the shard's lock held: makes room for one more entry, keeping at least a quarter of the
// slots empty so that every probe ends.
void makeRoom(Shard& shard) {
    Table* table = shard.table.load(std::memory_order_relaxed);
    const uint32_t slots = table ? table->mask + 1 : 0;
    if (table && (shard.live + shard.removed + 1) * 4 <= slots * 3) {
        return;
    }
    if (table && (shard.live + 1) * 4 <= slots) {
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
            place(table, hashOfEntry(entry), entry);
        }
        shard.sequence.store(sequence + 2, std::memory_order_release);
        shard.removed = 0;
        return;
    }
    Table* grown = newTable(slots ? slots * 2 : kFirstSlots);
    for (uint32_t i = 0; i < slots; ++i) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word != kEmpty && word != kRemoved) {
            place(grown, hashOfEntry(word), word);
        }
    }
    grown->retired = table;
    shard.table.store(grown, std::memory_order_release);
    shard.removed = 0;
}

void add(const void* record, bool list) {
    const uint64_t hash = hashOf(record);
    Shard& shard = shardOf(record);
    plat::LockHeld held(&shard.lock);
    makeRoom(shard); // may throw std::bad_alloc, with nothing changed
    place(shard.table.load(std::memory_order_relaxed), hash, entryOf(record, list));
    ++shard.live;
}

void remove(const void* record, bool list) {
    const uint64_t hash = hashOf(record);
    Shard& shard = shardOf(record);
    const uintptr_t entry = entryOf(record, list);
    plat::LockHeld held(&shard.lock);
    Table* table = shard.table.load(std::memory_order_relaxed);
    if (table == nullptr) {
        return;
    }
    for (uint32_t i = static_cast<uint32_t>(hash) & table->mask;; i = (i + 1) & table->mask) {
        const uintptr_t word = table->slots[i].load(std::memory_order_relaxed);
        if (word == entry) {
            table->slots[i].store(kRemoved, std::memory_order_release);
            --shard.live;
            ++shard.removed;
            return;
        }
        if (word == kEmpty) {
            return;
        }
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

bool detail::consumeSwitch(uint32_t function, int32_t* status) {
    if (gSwitchArmed.load(std::memory_order_acquire) == 0) {
        return false;
    }
    plat::LockHeld held(&gSwitch.lock);
    if (gSwitch.countdown == 0 || gSwitch.function != function) {
        return false;
    }
    if (--gSwitch.countdown != 0) {
        return false;
    }
    gSwitchArmed.store(0, std::memory_order_release);
    *status = gSwitch.status;
    return true;
}

void Call::track(const VektTagRecord* tag) {
    add(tag, false);
}

void Call::track(const VektTagListRecord* list) {
    add(list, true);
}

void Call::forget(const VektTagRecord* tag) {
    remove(tag, false);
}

void Call::forget(const VektTagListRecord* list) {
    remove(list, true);
}

bool switchFires(uint32_t function, int32_t* status) {
    return detail::consumeSwitch(function, status);
}

} // namespace deroridu

extern "C" void VEK_CALL VektTestFailCall(uint32_t function, uint32_t n, int32_t status) {
    plat::LockHeld held(&deroridu::gSwitch.lock);
    deroridu::gSwitch.function = function;
    deroridu::gSwitch.countdown = n;
    deroridu::gSwitch.status = status;
    deroridu::detail::gSwitchArmed.store(n != 0 ? 1 : 0, std::memory_order_release);
}
