// host_model.h - a model of the host library's lists and tags that random calls are checked
// against: after every call, every handle the model holds live answers as the model says, and
// every freed one is refused (or, when the library has made a record there again, is that new
// record). Calls may be made to fail once, by the test switch or by a failed allocation, and
// must then change nothing. Lists can move to a model on another thread, so that records made
// on one thread are freed on another.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "deroridu.h"

namespace hostmodel {

constexpr int32_t kSwitchStatus = -77; // the status the switch is armed with
// Bounds the cost of the checks: checkStale makes nine library calls for an address, so 200 of
// them already mean 1800 calls after one step.
constexpr size_t kStaleKept = 200;

// 0 marks a type the model expects the library to refuse. No tag is stored with such a type, which
// is what lets checkTag divide by this size.
inline size_t elementSize(uint32_t type) {
    switch (type) {
    case VEKT_TYPE_ASCII:
        return 1;
    case VEKT_TYPE_SHORT:
    case VEKT_TYPE_WIDE:
        return 2;
    case VEKT_TYPE_LONG:
        return 4;
    case VEKT_TYPE_RATIONAL:
        return 8;
    default:
        return 0;
    }
}

// The two text types may replace each other in a tag's data; setData relies on this, while other
// types must match exactly.
inline bool isText(uint32_t type) {
    return type == VEKT_TYPE_ASCII || type == VEKT_TYPE_WIDE;
}

// What the library should hold for one tag.
struct TagState {
    uint32_t number = 0;
    // The type given at creation, which stays fixed and decides what data the tag accepts.
    uint32_t type = 0;
    // The type of the elements now in bytes. It differs from type only for text, where an ASCII
    // tag can come to hold wide data and the reverse.
    uint32_t heldType = 0;
    uint32_t flags = 0;
    VekTagValue value = 0;
    // The elements as raw memory, so the element count is the size divided by
    // elementSize(heldType).
    std::vector<uint8_t> bytes;
    // Null while the tag is loose; otherwise the list in lists_ whose vector contains it.
    TagList owner = nullptr;
};

// A list on its way to another thread's model, with its tags.
struct Parcel {
    TagList list = nullptr;
    // In list order, so that the receiving model expects the same indexes.
    std::vector<std::pair<Tag, TagState>> tags;
};

// A failure made to happen in one call: the allocation hook of a program that replaces the
// allocation functions. arm() makes the next allocation fail; fired() tells whether one did
// since.
struct AllocationFailure {
    std::function<void()> arm;
    std::function<void()> disarm;
    // Has to be asked before disarm(), as failed() does.
    std::function<bool()> fired;
};

struct Options {
    bool staleCalls = true;     // call with freed handles (only where no other thread makes any)
    bool switchFailures = true; // arm the test switch for some calls (one thread only)
    // Borrowed, not owned: it must outlive the model. Null means that no allocation failures are
    // made.
    const AllocationFailure* allocation = nullptr;
    size_t maxTags = 160; // a bound on the tags held, to keep the checks after every call short
};

// Each operation follows one pattern: choose handles and arguments, arm a possible failure, make
// the library call, ask failed() at once, then compare the result and update the maps only if the
// call should have succeeded. Nothing here locks, so a model belongs to one thread at a time. A
// failed ASSERT leaves only the method it stands in; the caller goes on.
class Model {
  public:
    // The seed fixes the random numbers, but handles are chosen by position in maps ordered by
    // address, so a run with other addresses can pick other handles from the same seed.
    Model(uint32_t seed, Options options) : rng_(seed), options_(options) {}
    // A copy would claim the same live handles, and a destroy made through one model would make
    // the other's expectations wrong.
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // One random call, checked; then every handle is checked.
    void step() {
        ++steps_;
        // The weights let tags outnumber lists and lists fill up: a tag is tried in 3 of 12 steps,
        // a list in 1 of 12, and a random destroy, which takes all of a list's tags with it, in
        // only 1 of 48.
        switch (pick(12)) {
        case 0:
            createList();
            break;
        case 1:
        case 2:
        case 3:
            createTag();
            break;
        case 4:
        case 5:
            add();
            break;
        case 6:
            if (pick(4) == 0) {
                destroyList();
            } else {
                find();
            }
            break;
        case 7:
            setValueOrFlags();
            break;
        case 8:
        case 9:
            setData();
            break;
        case 10:
            getData();
            break;
        default:
            if (pick(3) == 0) {
                badKinds();
            } else {
                at();
            }
            break;
        }
        checkEverything();
    }

    void checkEverything() {
        for (const auto& list : lists_) {
            checkList(list.first, list.second);
        }
        for (const auto& tag : tags_) {
            checkTag(tag.first, tag.second);
        }
        // These checks include a destroy call. If another thread had made a list at a freed
        // address, that call would destroy it, so the option has to be off whenever other threads
        // create records.
        if (options_.staleCalls) {
            for (uintptr_t address : stale_) {
                checkStale(address);
            }
        }
    }

    // Gives a list with its tags to another model.
    bool give(Parcel* parcel) {
        // With no list to give, the parcel is left as it was, so the caller must look at the
        // result before passing it on.
        if (lists_.empty()) {
            return false;
        }
        auto list = lists_.begin();
        std::advance(list, static_cast<long>(pick(lists_.size())));
        parcel->list = list->first;
        parcel->tags.clear();
        for (Tag tag : list->second) {
            // The state is copied before its entry is erased. Nothing goes through noteFreed,
            // because the handles stay live and only change models.
            parcel->tags.emplace_back(tag, tags_.at(tag));
            tags_.erase(tag);
        }
        lists_.erase(list);
        return true;
    }

    void take(const Parcel& parcel) {
        // The list handle is unchanged by the move, so the owner stored in each tag state is still
        // right and needs no update.
        std::vector<Tag>& tags = lists_[parcel.list];
        for (const auto& tag : parcel.tags) {
            tags.push_back(tag.first);
            tags_[tag.first] = tag.second;
        }
    }

    // Destroys every list, which frees every tag in one: the loose ones are added first.
    void destroyAll() {
        // The model frees tags through lists, so the loose ones need one to go into. This list is
        // local to the call and is entered in neither lists_ nor stale_.
        TagList sink = nullptr;
        ASSERT_EQ(VektTagListCreate(&sink), 0);
        for (auto& tag : tags_) {
            if (tag.second.owner == nullptr) {
                ASSERT_EQ(VektTagListAdd(sink, tag.first), 0);
            }
        }
        ASSERT_EQ(VektTagListDestroy(sink), 0);
        for (const auto& list : lists_) {
            ASSERT_EQ(VektTagListDestroy(list.first), 0);
        }
        // The handles are noted only after every destroy has succeeded, and before the maps that
        // name them are cleared.
        for (const auto& tag : tags_) {
            noteFreed(tag.first);
        }
        for (const auto& list : lists_) {
            noteFreed(list.first);
        }
        tags_.clear();
        lists_.clear();
    }

    // The handles this model holds live, and those it has seen freed.
    std::set<uintptr_t> liveAddresses() const {
        // Tags and lists go into one set of plain addresses, since a record of one kind may later
        // take the place of a freed one of the other.
        std::set<uintptr_t> live;
        for (const auto& tag : tags_) {
            live.insert(address(tag.first));
        }
        for (const auto& list : lists_) {
            live.insert(address(list.first));
        }
        return live;
    }
    const std::set<uintptr_t>& staleAddresses() const { return stale_; }

    // How often a new handle was one freed before, and how often a call was made to fail.
    size_t reused() const { return reused_; }
    size_t switched() const { return switched_; }
    // Raised only when an allocation really failed, while switched() already counts at arming.
    size_t allocationsFailed() const { return allocationsFailed_; }

  private:
    static uintptr_t address(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest value; callers
    // test for empty containers first.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // ---- Choosing handles ----

    TagList anyList() {
        if (lists_.empty()) {
            return nullptr;
        }
        auto list = lists_.begin();
        std::advance(list, static_cast<long>(pick(lists_.size())));
        return list->first;
    }

    // With loose true it chooses among tags without an owner, with false among owned ones; null if
    // there are none.
    Tag anyTag(bool loose) {
        std::vector<Tag> candidates;
        for (const auto& tag : tags_) {
            if ((tag.second.owner == nullptr) == loose) {
                candidates.push_back(tag.first);
            }
        }
        return candidates.empty() ? nullptr : candidates[pick(candidates.size())];
    }

    template <typename Handle>
    Handle anyStale() {
        // Returning null here lets callers ask for a freed handle without looking at the option
        // themselves.
        if (!options_.staleCalls || stale_.empty()) {
            return nullptr;
        }
        auto it = stale_.begin();
        std::advance(it, static_cast<long>(pick(stale_.size())));
        return reinterpret_cast<Handle>(*it);
    }

    // A live tag, else a freed one or null.
    Tag someTag() {
        // With tags present, 7 of 8 picks are live and the rest split evenly, 1 in 16 freed and 1
        // in 16 null. With none present, it is half and half.
        if (!tags_.empty() && pick(8) != 0) {
            auto tag = tags_.begin();
            std::advance(tag, static_cast<long>(pick(tags_.size())));
            return tag->first;
        }
        return pick(2) == 0 ? anyStale<Tag>() : nullptr;
    }

    TagList someList() {
        if (!lists_.empty() && pick(8) != 0) {
            return anyList();
        }
        return pick(2) == 0 ? anyStale<TagList>() : nullptr;
    }

    // ---- Failures made to happen ----

    enum class Failure { none, byswitch, allocation };

    // Arms a failure for the next call of `function`, now and then.
    Failure arm(uint32_t function, bool allocates) {
        // One roll decides both kinds. With both enabled, 0 arms the switch and 1 or 2 the
        // allocation failure, so 10% and 20% of the calls; with the switch disabled, 0 falls
        // through and the allocation share becomes 30%.
        const size_t roll = pick(10);
        if (options_.switchFailures && roll == 0) {
            VektTestFailCall(function, 1, kSwitchStatus);
            ++switched_;
            return Failure::byswitch;
        }
        if (options_.allocation && allocates && roll <= 2) {
            // From here the next allocation fails, whoever makes it. Callers must therefore build
            // their buffers before arming and call the library directly afterwards.
            options_.allocation->arm();
            return Failure::allocation;
        }
        return Failure::none;
    }

    // After the call: whether the armed failure happened. A switch always fires on the call it
    // was armed for; an allocation fails only where the call makes one.
    bool failed(Failure failure) {
        if (failure == Failure::byswitch) {
            // Cleared before the checks run, as they call the same library functions.
            VektTestFailCall(0, 0, 0);
            return true;
        }
        if (failure == Failure::allocation) {
            const bool fired = options_.allocation->fired();
            // Disarmed even if nothing fired; a failure left pending would hit a later allocation,
            // possibly one of the model's own containers.
            options_.allocation->disarm();
            if (fired) {
                ++allocationsFailed_;
            }
            return fired;
        }
        return false;
    }

    // Meaningful only after failed() returned true. Calls that return a handle are checked for
    // null instead.
    int32_t failedStatus(Failure failure) const {
        return failure == Failure::byswitch ? kSwitchStatus : VEKT_ERR_NO_MEMORY;
    }

    void noteNew(const void* handle) {
        // The address is a live record again. Left in stale_, it would be given to checkStale,
        // which would destroy the new record while expecting a refusal.
        if (stale_.erase(address(handle)) != 0) {
            ++reused_;
        }
    }

    // Kept for the checks after every call: a bounded number of them, the others forgotten.
    void noteFreed(const void* handle) {
        stale_.insert(address(handle));
        if (stale_.size() > kStaleKept) {
            // The one dropped is chosen at random and may be the address just added. The set is
            // ordered by address, so its first element is not the oldest.
            auto forgotten = stale_.begin();
            std::advance(forgotten, static_cast<long>(pick(stale_.size())));
            stale_.erase(forgotten);
        }
    }

    // ---- Calls ----

    void createList() {
        SCOPED_TRACE("ListCreate");
        const Failure failure = arm(VEKT_ORD_LIST_CREATE, true);
        // A recognisable non-null value, so that a failing create that stored anything, even null,
        // would be noticed.
        TagList list = reinterpret_cast<TagList>(uintptr_t{0x5EED0});
        const int32_t status = VektTagListCreate(&list);
        if (failed(failure)) {
            EXPECT_EQ(status, failedStatus(failure));
            EXPECT_EQ(address(list), uintptr_t{0x5EED0}) << "a failed create writes nothing";
            return;
        }
        ASSERT_EQ(status, 0);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(lists_.count(list), 0u) << "a new list is no live handle";
        ASSERT_EQ(tags_.count(reinterpret_cast<Tag>(list)), 0u) << "a new list is no live handle";
        noteNew(list);
        // The lookup itself enters the list, with an empty vector.
        lists_[list];
    }

    void createTag() {
        // At the bound a whole list is destroyed instead, which makes room if it held tags. If
        // there is no list, this step does nothing.
        if (tags_.size() >= options_.maxTags) {
            destroyLive();
            return;
        }
        SCOPED_TRACE("TagCreate");
        // Entries that appear twice are chosen twice as often. Which of them the library must
        // refuse is decided by elementSize, not by this table.
        static const uint32_t kTypes[] = {2, 3, 4, 5, 7, 2, 4, 7, 0, 6};
        const uint32_t type = kTypes[pick(sizeof kTypes / sizeof kTypes[0])];
        // Only 0 to 5, so that lists soon hold several tags with the same number and the rule that
        // a search finds the first one is exercised.
        const uint32_t number = static_cast<uint32_t>(pick(6));
        const Failure failure = arm(VEKT_ORD_TAG_CREATE, elementSize(type) != 0);
        Tag tag = VektTagCreate(number, type, 0);
        // failed() must stand first: it also resets whatever was armed, and the short circuit
        // would skip that if the type were tested before it.
        if (failed(failure) || elementSize(type) == 0) {
            EXPECT_EQ(tag, nullptr);
            return;
        }
        ASSERT_NE(tag, nullptr);
        ASSERT_EQ(tags_.count(tag), 0u) << "a new tag is no live handle";
        ASSERT_EQ(lists_.count(reinterpret_cast<TagList>(tag)), 0u)
            << "a new tag is no live handle";
        noteNew(tag);
        // Value and flags stay 0 and bytes empty; checkTag holds the new tag to this at the end of
        // the same step.
        TagState state;
        state.number = number;
        state.type = type;
        state.heldType = type;
        tags_[tag] = state;
    }

    void add() {
        SCOPED_TRACE("ListAdd");
        Tag tag = pick(4) != 0 ? anyTag(true) : someTag(); // mostly a loose one
        TagList list = someList();
        const Failure failure = arm(VEKT_ORD_LIST_ADD, true);
        const int32_t status = VektTagListAdd(list, tag);
        const bool switched = failure == Failure::byswitch;
        // failed() is the left operand so that it runs, and resets the switch, in the switched
        // case too.
        const bool allocationFailed = failed(failure) && !switched;
        const auto liveTag = tags_.find(tag);
        // Ownership is tested before the list: a tag that already has an owner gives the duplicate
        // status even if the list handle is null or freed, and it is not destroyed.
        if (liveTag != tags_.end() && liveTag->second.owner != nullptr) {
            EXPECT_EQ(status, switched ? kSwitchStatus : VEKT_ERR_DUPLICATE);
            return;
        }
        if (switched || lists_.count(list) == 0) {
            EXPECT_EQ(status, switched ? kSwitchStatus : VEKT_ERR_INVALID);
            if (liveTag != tags_.end()) {
                // A loose tag that cannot be added is destroyed.
                noteFreed(tag);
                tags_.erase(liveTag);
            }
            return;
        }
        if (liveTag == tags_.end()) {
            EXPECT_EQ(status, VEKT_ERR_INVALID);
            return;
        }
        // Unlike the failures above, this one leaves the tag alive and still the caller's, so the
        // model keeps it as a loose tag that a later step may add.
        if (allocationFailed) {
            EXPECT_EQ(status, VEKT_ERR_NO_MEMORY) << "the tag stays loose, the list as it was";
            return;
        }
        ASSERT_EQ(status, 0);
        lists_[list].push_back(tag);
        liveTag->second.owner = list;
    }

    // Takes a live list, unlike destroyList(), which may choose a freed or null handle. The
    // destroy can still be made to fail, and then nothing is freed.
    void destroyLive() {
        if (!lists_.empty()) {
            destroyList(anyList());
        }
    }

    void destroyList() { destroyList(someList()); }

    void destroyList(TagList list) {
        SCOPED_TRACE("ListDestroy");
        const Failure failure = arm(VEKT_ORD_LIST_DESTROY, false);
        const int32_t status = VektTagListDestroy(list);
        // After a forced failure the list and its tags stay in the maps, so the check that ends
        // the step proves that the library freed none of them.
        if (failed(failure)) {
            EXPECT_EQ(status, failedStatus(failure));
            return;
        }
        const auto live = lists_.find(list);
        if (live == lists_.end()) {
            EXPECT_EQ(status, VEKT_ERR_INVALID);
            return;
        }
        ASSERT_EQ(status, 0);
        // The list owns its tags, so they are freed with it. The list's entry is erased last
        // because this loop reads its vector.
        for (Tag tag : live->second) {
            noteFreed(tag);
            tags_.erase(tag);
        }
        noteFreed(list);
        lists_.erase(live);
    }

    void find() {
        SCOPED_TRACE("ListFind");
        TagList list = someList();
        // 0 to 6, while tags are created with 0 to 5, so 6 is a search that must find nothing.
        const uint32_t number = static_cast<uint32_t>(pick(7));
        const Failure failure = arm(VEKT_ORD_LIST_FIND, false);
        Tag found = VektTagListFind(list, number);
        if (failed(failure)) {
            EXPECT_EQ(found, nullptr);
            return;
        }
        EXPECT_EQ(found, firstWithNumber(list, number));
    }

    void at() {
        SCOPED_TRACE("ListAt");
        TagList list = someList();
        const auto live = lists_.find(list);
        const int32_t size = live == lists_.end() ? 0 : static_cast<int32_t>(live->second.size());
        // Covers one position outside each end: for 3 tags pick(5) gives 0 to 4 and the index runs
        // from -1 to 3. For an empty or dead list it is -1 or 0, both refused.
        const int32_t index = static_cast<int32_t>(pick(static_cast<size_t>(size) + 2)) - 1;
        const Failure failure = arm(VEKT_ORD_LIST_AT, false);
        Tag tag = VektTagListAt(list, index);
        // failed() comes first so that an armed switch is reset in every case; the tests after it
        // guard the use of live below.
        if (failed(failure) || live == lists_.end() || index < 0 || index >= size) {
            EXPECT_EQ(tag, nullptr);
            return;
        }
        EXPECT_EQ(tag, live->second[static_cast<size_t>(index)]);
    }

    void setValueOrFlags() {
        Tag tag = someTag();
        const auto live = tags_.find(tag);
        if (pick(2) == 0) {
            SCOPED_TRACE("SetValue");
            const VekTagValue value = static_cast<VekTagValue>(rng_());
            const Failure failure = arm(VEKT_ORD_TAG_SET_VALUE, false);
            const int32_t status = VektTagSetValue(tag, value);
            if (failed(failure)) {
                EXPECT_EQ(status, failedStatus(failure));
            } else if (live == tags_.end()) {
                EXPECT_EQ(status, VEKT_ERR_INVALID);
            } else {
                EXPECT_EQ(status, 0);
                live->second.value = value;
                // Setting a value adds the changed bit and keeps the others.
                live->second.flags |= VEKT_FLAG_CHANGED;
            }
        } else {
            SCOPED_TRACE("SetFlags");
            const uint32_t flags = static_cast<uint32_t>(rng_());
            const Failure failure = arm(VEKT_ORD_TAG_SET_FLAGS, false);
            const int32_t status = VektTagSetFlags(tag, flags);
            if (failed(failure)) {
                EXPECT_EQ(status, failedStatus(failure));
            } else if (live == tags_.end()) {
                EXPECT_EQ(status, VEKT_ERR_INVALID);
            } else {
                EXPECT_EQ(status, 0);
                // Replaces the whole word, including the changed and wide-text bits. The flags can
                // therefore disagree with the data held, which is why heldType is tracked apart
                // from them.
                live->second.flags = flags;
            }
        }
    }

    void setData() {
        SCOPED_TRACE("SetData");
        Tag tag = someTag();
        const auto live = tags_.find(tag);
        static const uint32_t kTypes[] = {2, 3, 4, 5, 7, 2, 7};
        uint32_t type = kTypes[pick(sizeof kTypes / sizeof kTypes[0])];
        if (live != tags_.end() && pick(2) == 0) {
            type = live->second.heldType; // mostly the kind held
        }
        // Now and then long enough to leave the bytes a record holds in place.
        const uint32_t count = static_cast<uint32_t>(pick(4) == 0 ? pick(120) : pick(12));
        const uint32_t first = static_cast<uint32_t>(pick(16));
        // 8 is the largest element size, so the buffer suffices for each type. The extra byte
        // keeps the vector non-empty, and its pointer valid, when count is 0.
        std::vector<uint8_t> data(count * 8 + 1);
        for (uint8_t& byte : data) {
            byte = static_cast<uint8_t>(rng_() | 1); // never 0, so that zeros show the gaps
        }
        // Armed only now that the data vector exists; its own allocation would otherwise use up
        // the failure meant for the library.
        const Failure failure = arm(VEKT_ORD_TAG_SET_DATA, true);
        const int32_t status = VektTagSetData(tag, first, type, count, data.data());
        if (failed(failure)) {
            EXPECT_EQ(status, failedStatus(failure));
            return;
        }
        if (live == tags_.end()) {
            EXPECT_EQ(status, VEKT_ERR_INVALID);
            return;
        }
        TagState& state = live->second;
        // The type is judged before the count, so a wrong type is refused even when no elements
        // are passed. A text tag takes either text type.
        if (isText(state.type) ? !isText(type) : type != state.type) {
            EXPECT_EQ(status, VEKT_ERR_TYPE);
            return;
        }
        ASSERT_EQ(status, 0);
        const size_t size = elementSize(type);
        // The end of the written range in bytes: first 3 and count 2 of a 4-byte type give 20. On
        // an empty tag, bytes 0 to 11 then become a gap of zeros.
        const size_t end = (size_t{first} + count) * size;
        // A change of text type discards the old elements instead of converting them. With the
        // same type the data only grows: a short write into a longer tag leaves the tail, and a
        // count of 0 with first 5 still extends an empty tag to 5 elements.
        if (type != state.heldType) {
            state.bytes.assign(end, 0);
            state.heldType = type;
        } else if (state.bytes.size() < end) {
            state.bytes.resize(end, 0);
        }
        // With nothing to copy, bytes may be empty and its data pointer null, which memcpy does
        // not allow even for size 0.
        if (count != 0) {
            std::memcpy(state.bytes.data() + size_t{first} * size, data.data(),
                        size_t{count} * size);
        }
        // The flag follows the text type just stored; for other types it stays as it was.
        if (type == VEKT_TYPE_WIDE) {
            state.flags |= VEKT_FLAG_WIDE_TEXT;
        } else if (type == VEKT_TYPE_ASCII) {
            state.flags &= ~uint32_t{VEKT_FLAG_WIDE_TEXT};
        }
        state.flags |= VEKT_FLAG_CHANGED;
    }

    void getData() {
        SCOPED_TRACE("GetData");
        Tag tag = someTag();
        const auto live = tags_.find(tag);
        // Three times in four the held type, so that most reads get past the type check; otherwise
        // a number from 2 to 7, valid or not.
        uint32_t type = live != tags_.end() && pick(4) != 0 ? live->second.heldType
                                                            : static_cast<uint32_t>(2 + pick(6));
        const uint32_t first = static_cast<uint32_t>(pick(8));
        const uint32_t count = static_cast<uint32_t>(pick(10));
        // The spare 8 bytes hold the marker that is checked after the read, at the first byte past
        // the elements asked for.
        std::vector<uint8_t> buffer(count * 8 + 8, 0xEE);
        const Failure failure = arm(VEKT_ORD_TAG_GET_DATA, false);
        const int32_t status = VektTagGetData(tag, first, type, count, buffer.data());
        if (failed(failure)) {
            EXPECT_EQ(status, failedStatus(failure));
            return;
        }
        if (live == tags_.end()) {
            EXPECT_EQ(status, VEKT_ERR_INVALID);
            return;
        }
        const TagState& state = live->second;
        // A read of no elements succeeds on a live tag whatever the type and first are, so this
        // comes before those two checks. setData has no such exception.
        if (count == 0) {
            EXPECT_EQ(status, 0);
            return;
        }
        if (type != state.heldType) {
            EXPECT_EQ(status, VEKT_ERR_TYPE);
            return;
        }
        const size_t size = elementSize(type);
        // A read is refused as a whole if it passes the end: first 4 and count 2 of a 2-byte type
        // need 12 bytes, and with 10 held nothing is returned in part.
        if ((size_t{first} + count) * size > state.bytes.size()) {
            EXPECT_EQ(status, VEKT_ERR_RANGE);
            return;
        }
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<long>(count * size),
                               state.bytes.begin() + static_cast<long>(first * size)));
        EXPECT_EQ(buffer[count * size], 0xEE) << "nothing written past the elements asked for";
    }

    // Handles of one kind where the other is asked for, and freed handles.
    void badKinds() {
        SCOPED_TRACE("wrong kind");
        TagList list = anyList();
        Tag tag = someTag();
        uint32_t word = 0x5EED;
        if (list) {
            EXPECT_EQ(VektTagGetFlags(reinterpret_cast<Tag>(list), &word), VEKT_ERR_INVALID);
            EXPECT_EQ(VektTagSetValue(reinterpret_cast<Tag>(list), 1), VEKT_ERR_INVALID);
        }
        // someTag() may return a freed handle, and this part is about live tags passed as lists,
        // so it is looked up first.
        if (tag && tags_.count(tag)) {
            EXPECT_EQ(VektTagListCount(reinterpret_cast<TagList>(tag)), VEKT_ERR_INVALID);
            EXPECT_EQ(VektTagListDestroy(reinterpret_cast<TagList>(tag)), VEKT_ERR_INVALID);
        }
        // The refused GetFlags call must not have written its output.
        EXPECT_EQ(word, 0x5EEDu);
    }

    // ---- Checks ----

    Tag firstWithNumber(TagList list, uint32_t number) const {
        const auto live = lists_.find(list);
        if (live == lists_.end()) {
            return nullptr;
        }
        // Walks the tags in the order they were added, so among equal numbers the earliest wins.
        for (Tag tag : live->second) {
            if (tags_.at(tag).number == number) {
                return tag;
            }
        }
        return nullptr;
    }

    void checkList(TagList list, const std::vector<Tag>& tags) const {
        ASSERT_EQ(VektTagListCount(list), static_cast<int32_t>(tags.size()));
        for (size_t i = 0; i < tags.size(); ++i) {
            ASSERT_EQ(VektTagListAt(list, static_cast<int32_t>(i)), tags[i]) << "index " << i;
        }
        // One past the end must give null; for an empty list that is index 0.
        EXPECT_EQ(VektTagListAt(list, static_cast<int32_t>(tags.size())), nullptr);
        // Includes 6, which no tag is created with, so each list is also searched for a missing
        // number.
        for (uint32_t number = 0; number < 7; ++number) {
            EXPECT_EQ(VektTagListFind(list, number), firstWithNumber(list, number));
        }
    }

    void checkTag(Tag tag, const TagState& state) const {
        uint32_t word = 0;
        VekTagValue value = 0;
        ASSERT_EQ(VektTagGetFlags(tag, &word), 0);
        EXPECT_EQ(word, state.flags);
        ASSERT_EQ(VektTagGetValue(tag, &value), 0);
        EXPECT_EQ(value, state.value);
        const uint32_t count =
            static_cast<uint32_t>(state.bytes.size() / elementSize(state.heldType));
        ASSERT_EQ(VektTagGetCount(tag, &word), 0);
        EXPECT_EQ(word, count);
        // Set to a marker because the next call is refused unless the tag holds wide text, and a
        // refused call must leave it alone.
        word = 0x5EED;
        EXPECT_EQ(VektTagUnicodeGetCount(tag, &word),
                  state.heldType == VEKT_TYPE_WIDE ? 0 : VEKT_ERR_TYPE);
        EXPECT_EQ(word, state.heldType == VEKT_TYPE_WIDE ? count : 0x5EEDu);
        // An empty tag has no bytes to compare, and the vector's data pointer could be null.
        if (count != 0) {
            std::vector<uint8_t> bytes(state.bytes.size());
            ASSERT_EQ(VektTagGetData(tag, 0, state.heldType, count, bytes.data()), 0);
            EXPECT_EQ(bytes, state.bytes);
        }
        // An owned tag is refused by its list, and stays where it is.
        if (state.owner != nullptr) {
            // This is a real call on live records at every check. It is harmless to the model
            // because a refusal changes neither the list nor the tag.
            EXPECT_EQ(VektTagListAdd(state.owner, tag), VEKT_ERR_DUPLICATE);
        }
    }

  public:
    // Checks that every call refuses a freed handle, of either kind.
    static void checkStale(uintptr_t stale) {
        // One address is tried as both kinds, since stale_ does not record which it was. It must
        // not be live anywhere: the calls below set a value and destroy a list.
        Tag tag = reinterpret_cast<Tag>(stale);
        TagList list = reinterpret_cast<TagList>(stale);
        uint32_t word = 0x5EED;
        VekTagValue value = 0x5EED;
        EXPECT_EQ(VektTagGetFlags(tag, &word), VEKT_ERR_INVALID);
        EXPECT_EQ(VektTagGetValue(tag, &value), VEKT_ERR_INVALID);
        EXPECT_EQ(VektTagSetValue(tag, 1), VEKT_ERR_INVALID);
        EXPECT_EQ(VektTagGetCount(tag, &word), VEKT_ERR_INVALID);
        EXPECT_EQ(VektTagListCount(list), VEKT_ERR_INVALID);
        EXPECT_EQ(VektTagListAt(list, 0), nullptr);
        EXPECT_EQ(VektTagListFind(list, 0), nullptr);
        EXPECT_EQ(VektTagListDestroy(list), VEKT_ERR_INVALID);
        EXPECT_EQ(VektTagListAdd(list, nullptr), VEKT_ERR_INVALID);
        // Both markers must survive: a refused getter leaves its output untouched.
        EXPECT_EQ(word, 0x5EEDu);
        EXPECT_EQ(value, VekTagValue{0x5EED});
    }

  private:
    std::mt19937 rng_;
    Options options_;
    // A tag with an owner appears exactly once in that list's vector in lists_; add, destroyList,
    // give and take change both maps together to keep this so.
    std::map<Tag, TagState> tags_;
    // The vector holds the order of adding, which is the order that index and search results are
    // checked against.
    std::map<TagList, std::vector<Tag>> lists_;
    std::set<uintptr_t> stale_; // freed handles not made again since
    size_t steps_ = 0;
    size_t reused_ = 0;
    size_t switched_ = 0;
    size_t allocationsFailed_ = 0;
};

} // namespace hostmodel
