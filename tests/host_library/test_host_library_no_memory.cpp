// test_host_library_no_memory.cpp - the host library when its allocations fail, and what its
// pools of freed records hold: every allocation of a call fails in turn (the record, a list's
// tag array, a tag's bytes, the registry's tables as they grow and clear out), and a call that
// fails changes nothing and keeps nothing; random calls against the model with allocations made
// to fail; records made again from the pools without the heap; the pools' bound. Its own
// program, so that the allocation hook below serves it alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "deroridu.h"
#include "failing_allocations.h"
#include "host_model.h"

namespace allocations = vektest::allocations;

namespace {

long Outstanding() {
    return allocations::Made() - allocations::Released();
}

uintptr_t address(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Runs `body` on a thread of its own, which has made no record yet: its first records come
// from the heap, not from another thread's pools.
void OnNewThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

// Makes the call with its first, second, ... allocation failing until it runs without a
// failure, the call the caller then checks. `call` returns whether it reported the failure of
// memory; after a failed call `unchanged` checks that nothing changed, and nothing allocated is
// kept. Returns the number of calls that failed on the way.
int EachAllocationFails(const std::function<bool()>& call, const std::function<void()>& unchanged) {
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const long before = Outstanding();
        allocations::FailAt(n);
        const bool reported = call();
        allocations::Disarm();
        if (!allocations::Fired()) {
            return n - 1;
        }
        EXPECT_TRUE(reported) << "a failed allocation is reported as such";
        EXPECT_EQ(Outstanding(), before) << "a failed call keeps nothing it allocated";
        unchanged();
        if (::testing::Test::HasFatalFailure()) {
            return n;
        }
    }
}

TEST(NoMemory, AFailedTagOrListCreateChangesNothing) {
    bool reached = false;
    OnNewThread([&] {
        Tag tag = nullptr;
        const int failedTag = EachAllocationFails(
            [&] {
                tag = VektTagCreate(7, VEKT_TYPE_LONG, 0);
                return tag == nullptr;
            },
            [] {});
        ASSERT_NE(tag, nullptr);
        TagList list = reinterpret_cast<TagList>(uintptr_t{0x5EED0});
        const int failedList = EachAllocationFails(
            [&] {
                const int32_t status = VektTagListCreate(&list);
                if (status != 0) {
                    EXPECT_EQ(address(list), uintptr_t{0x5EED0}) << "nothing written";
                }
                return status == VEKT_ERR_NO_MEMORY;
            },
            [] {});
        ASSERT_EQ(VektTagListAdd(list, tag), 0);
        ASSERT_EQ(VektTagListDestroy(list), 0);
        reached = failedTag > 0 && failedList > 0;
    });
    if (!reached) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
}

// A list of `size` tags numbered 0, 1, ... and a loose tag.
struct Filled {
    TagList list = nullptr;
    std::vector<Tag> tags;
    Tag loose = nullptr;
    explicit Filled(uint32_t size) {
        EXPECT_EQ(VektTagListCreate(&list), 0);
        for (uint32_t i = 0; i < size; ++i) {
            tags.push_back(VektTagCreate(i, VEKT_TYPE_LONG, 0));
            EXPECT_EQ(VektTagListAdd(list, tags.back()), 0);
        }
        loose = VektTagCreate(1000, VEKT_TYPE_LONG, 0);
    }
    ~Filled() {
        EXPECT_EQ(VektTagListAdd(list, loose), 0);
        EXPECT_EQ(VektTagListDestroy(list), 0);
    }
    void expectUnchanged() const {
        ASSERT_EQ(VektTagListCount(list), static_cast<int32_t>(tags.size()));
        for (size_t i = 0; i < tags.size(); ++i) {
            ASSERT_EQ(VektTagListAt(list, static_cast<int32_t>(i)), tags[i]);
        }
        uint32_t flags = 0xBAD;
        EXPECT_EQ(VektTagGetFlags(loose, &flags), 0) << "the tag stays, in no list";
        EXPECT_EQ(VektTagListFind(list, 1000), nullptr);
    }
};

TEST(NoMemory, AFailedAddLeavesTheListAndTheTagAsTheyWere) {
    for (uint32_t size : {16u, 32u, 64u}) {
        SCOPED_TRACE(std::to_string(size) + " tags");
        Filled filled(size);
        const int failed = EachAllocationFails(
            [&] { return VektTagListAdd(filled.list, filled.loose) == VEKT_ERR_NO_MEMORY; },
            [&] { filled.expectUnchanged(); });
        EXPECT_EQ(VektTagListAt(filled.list, static_cast<int32_t>(size)), filled.loose);
        filled.tags.push_back(filled.loose);
        filled.loose = VektTagCreate(1000, VEKT_TYPE_LONG, 0);
        if (failed == 0) {
            GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
        }
    }
}

TEST(NoMemory, AFailedSetDataLeavesTheTagAsItWas) {
    const struct {
        const char* name;
        uint32_t tagType;
        uint32_t storedCount;
        uint32_t type, first, count;
    } cases[] = {
        {"past the bytes in the record", VEKT_TYPE_ASCII, 10, VEKT_TYPE_ASCII, 0, 100},
        {"a gap past them", VEKT_TYPE_ASCII, 10, VEKT_TYPE_ASCII, 200, 1},
        {"growing bytes on the heap", VEKT_TYPE_LONG, 40, VEKT_TYPE_LONG, 40, 100},
        {"the other text kind, longer", VEKT_TYPE_ASCII, 10, VEKT_TYPE_WIDE, 0, 100},
    };
    bool reached = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Filled filled(1);
        Tag tag = VektTagCreate(5, c.tagType, 0);
        ASSERT_EQ(VektTagListAdd(filled.list, tag), 0);
        const std::vector<uint8_t> stored(c.storedCount * hostmodel::elementSize(c.tagType), 7);
        ASSERT_EQ(VektTagSetData(tag, 0, c.tagType, c.storedCount, stored.data()), 0);
        ASSERT_EQ(VektTagSetFlags(tag, 0), 0);
        const std::vector<uint8_t> data((c.first + c.count) * 8, 9);
        const int failed = EachAllocationFails(
            [&] {
                return VektTagSetData(tag, c.first, c.type, c.count, data.data()) ==
                       VEKT_ERR_NO_MEMORY;
            },
            [&] {
                uint32_t count = 0, flags = 0xBAD, units = 0;
                ASSERT_EQ(VektTagGetCount(tag, &count), 0);
                EXPECT_EQ(count, c.storedCount);
                ASSERT_EQ(VektTagGetFlags(tag, &flags), 0);
                EXPECT_EQ(flags, 0u);
                EXPECT_EQ(VektTagUnicodeGetCount(tag, &units), VEKT_ERR_TYPE)
                    << "the text kind held is still the old one";
                std::vector<uint8_t> bytes(stored.size());
                ASSERT_EQ(VektTagGetData(tag, 0, c.tagType, c.storedCount, bytes.data()), 0);
                EXPECT_EQ(bytes, stored);
            });
        reached = reached || failed > 0;
    }
    if (!reached) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
}

// Many tags made on one thread fill its shards' tables, which grow; freeing them past the
// pools' bound leaves removed entries, which making more clears out. Every allocation on the
// way fails once: the record's, and the tables' own.
TEST(NoMemory, AFailedCreateWhileTheRegistryGrowsOrClearsOutChangesNothing) {
    constexpr uint32_t kTags = 700;
    int callsFailingTwice = 0;
    OnNewThread([&] {
        for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            TagList list = nullptr;
            ASSERT_EQ(VektTagListCreate(&list), 0);
            std::vector<Tag> made;
            for (uint32_t i = 0; i < kTags && !HasFatalFailure(); ++i) {
                Tag tag = nullptr;
                const int failed = EachAllocationFails(
                    [&] {
                        tag = VektTagCreate(i, VEKT_TYPE_LONG, 0);
                        return tag == nullptr;
                    },
                    [&] {
                        // The tags made before are still live and in the list.
                        ASSERT_EQ(VektTagListCount(list), static_cast<int32_t>(made.size()));
                        for (size_t k = made.size() >= 8 ? made.size() - 8 : 0; k < made.size();
                             ++k) {
                            ASSERT_EQ(VektTagSetValue(made[k], k), 0);
                        }
                    });
                callsFailingTwice += failed >= 2 ? 1 : 0;
                ASSERT_NE(tag, nullptr);
                ASSERT_EQ(VektTagListAdd(list, tag), 0);
                made.push_back(tag);
            }
            ASSERT_EQ(VektTagListDestroy(list), 0);
        }
    });
    if (callsFailingTwice == 0) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
}

TEST(NoMemory, EveryCallAnswersAsTheModelSaysWithAllocationsFailing) {
    hostmodel::AllocationFailure hook;
    hook.arm = [] { allocations::FailAt(1); };
    hook.disarm = [] { allocations::Disarm(); };
    hook.fired = [] { return allocations::Fired(); };
    hostmodel::Options options;
    options.allocation = &hook;
    size_t failed = 0;
    for (uint32_t seed : {11u, 12u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        OnNewThread([&] {
            hostmodel::Model model(seed, options);
            for (int step = 0; step < 2000 && !HasFatalFailure(); ++step) {
                SCOPED_TRACE(testing::Message() << "step " << step);
                model.step();
            }
            failed += model.allocationsFailed();
            model.destroyAll();
        });
    }
    if (failed == 0) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
}

// ---- What the pools hold ----

// A page's worth of records, made and freed.
long PageRound() {
    const long before = allocations::Made();
    const long releasedBefore = allocations::Released();
    TagList list = nullptr;
    EXPECT_EQ(VektTagListCreate(&list), 0);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(VektTagListAdd(list, VektTagCreate(i, VEKT_TYPE_LONG, 0)), 0);
    }
    EXPECT_EQ(VektTagListDestroy(list), 0);
    return (allocations::Made() - before) + (allocations::Released() - releasedBefore);
}

TEST(Pools, RecordsMadeAgainOnTheSameThreadNeedNoHeap) {
    std::vector<long> heapCalls;
    OnNewThread([&] {
        for (int round = 0; round < 4; ++round) {
            heapCalls.push_back(PageRound());
        }
    });
    if (heapCalls[0] == 0) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
    // The first round's records may lie in two shards, of which the thread uses one: a round
    // or two may still take new ones.
    EXPECT_EQ(heapCalls.back(), 0) << "allocations and releases in the last page round";
}

TEST(Pools, FreedRecordsKeptAreBounded) {
    long kept = 0;
    OnNewThread([&] {
        const long before = Outstanding();
        TagList list = nullptr;
        ASSERT_EQ(VektTagListCreate(&list), 0);
        for (uint32_t i = 0; i < 3000; ++i) {
            ASSERT_EQ(VektTagListAdd(list, VektTagCreate(i, VEKT_TYPE_LONG, 0)), 0);
        }
        ASSERT_EQ(VektTagListDestroy(list), 0);
        kept = Outstanding() - before;
    });
    // The 3000 records lie in a few shards; each keeps at most 64 tags and 8 lists, and its
    // tables (the grown ones, and those they replaced). Without a bound all 3000 would stay.
    EXPECT_LT(kept, 400);
    if (kept == 0) {
        GTEST_SKIP() << "the library's allocations do not reach this program's hook here";
    }
}

} // namespace
