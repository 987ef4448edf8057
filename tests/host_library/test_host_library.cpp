// test_host_library.cpp - the host library through its exports: list ownership, tag values,
// flags and elements, text kinds, records made again after they were freed, the library against
// a model of it under random calls on one thread and on several, leaks, the format functions and
// the test switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "deroridu.h"
#include "host_model.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Defined only in builds with address sanitizer, which bring the leak checker's interface with
// them. The Leaks tests call that interface directly, so they are compiled only when this is set.
#define VEK_TEST_LEAK_CHECKER 1
#endif

namespace {

// Has to stay negative: expectSucceeds takes any status of zero or more as success, because some
// functions return a count.
constexpr int32_t kFail = -77; // the status the tests arm the switch with

// A list destroyed at the end of the test; add() puts a new tag into it.
struct OwnedList {
    // Owned by this object. The tags in the list go with it, so a test must not free what add()
    // returns, nor use it after the list has gone.
    TagList handle = nullptr;
    // EXPECT and not ASSERT, here and in the destructor: ASSERT returns from the enclosing
    // function, which does not compile in a constructor or destructor.
    OwnedList() { EXPECT_EQ(VektTagListCreate(&handle), 0); }
    ~OwnedList() { EXPECT_EQ(VektTagListDestroy(handle), 0); }
    // A null tag does not stop add(): it is passed on to VektTagListAdd, which refuses null, so a
    // failed creation reports twice and null comes back to the test.
    Tag add(uint32_t number, uint32_t type) {
        Tag tag = VektTagCreate(number, type, 0);
        EXPECT_NE(tag, nullptr);
        EXPECT_EQ(VektTagListAdd(handle, tag), 0);
        return tag;
    }
};

// Like countOf and valueOf, starts the output at 0xBAD, so a call that reports success without
// writing is not mistaken for one that answered zero.
uint32_t flagsOf(Tag tag) {
    uint32_t flags = 0xBAD;
    EXPECT_EQ(VektTagGetFlags(tag, &flags), 0);
    return flags;
}

uint32_t countOf(Tag tag) {
    uint32_t count = 0xBAD;
    EXPECT_EQ(VektTagGetCount(tag, &count), 0);
    return count;
}

VekTagValue valueOf(Tag tag) {
    VekTagValue value = 0xBAD;
    EXPECT_EQ(VektTagGetValue(tag, &value), 0);
    return value;
}

// T must have the element size of `type`, since the library writes count elements straight into
// the vector: uint32_t for LONG, an 8-byte struct for RATIONAL. A smaller T would let it write
// past the end. After a failed read the result is still count zeroed elements, so the EXPECT is
// what tells the two apart.
template <typename T>
std::vector<T> elementsOf(Tag tag, uint32_t type, uint32_t first, uint32_t count) {
    std::vector<T> out(count);
    EXPECT_EQ(VektTagGetData(tag, first, type, count, out.data()), 0);
    return out;
}

// Widens plain ASCII one character to one unit and adds no terminator: wide("hi") has two units. A
// test that wants the NUL stored has to supply it.
std::vector<VekWChar> wide(const char* text) {
    std::vector<VekWChar> units;
    for (; *text; ++text) {
        units.push_back(static_cast<VekWChar>(*text));
    }
    return units;
}

// ---- Lists ----

TEST(TagList, DestroyFreesEveryTagAndInvalidatesTheHandles) {
    TagList list = nullptr;
    ASSERT_EQ(VektTagListCreate(&list), 0);
    ASSERT_NE(list, nullptr);
    std::vector<Tag> tags;
    // One tag of each type the library accepts, each given data, so destroying the list has both
    // records and contents to release.
    for (uint32_t type : {2u, 3u, 4u, 5u, 7u}) {
        Tag tag = VektTagCreate(100 + type, type, 0);
        ASSERT_EQ(VektTagListAdd(list, tag), 0);
        // Four elements of the widest type, 8 bytes each, take exactly these 32 bytes. Narrower
        // types read just the front part.
        const uint8_t bytes[32] = {1, 2, 3};
        ASSERT_EQ(VektTagSetData(tag, 0, type, 4, bytes), 0);
        tags.push_back(tag);
    }
    ASSERT_EQ(VektTagListDestroy(list), 0); // the leak checker reports tags left behind

    // The list handle and the tag handles are now stale. The library has to recognise that and
    // answer with an error instead of reading the freed record.
    uint32_t flags = 0;
    EXPECT_EQ(VektTagListCount(list), VEKT_ERR_INVALID);
    EXPECT_EQ(VektTagListDestroy(list), VEKT_ERR_INVALID);
    EXPECT_EQ(VektTagGetFlags(tags[0], &flags), VEKT_ERR_INVALID);
    EXPECT_EQ(VektTagSetValue(tags.back(), 1), VEKT_ERR_INVALID);
}

TEST(TagList, AddRejectsBadAndOwnedTags) {
    OwnedList list, other;
    Tag owned = list.add(1, VEKT_TYPE_LONG);
    // Loose tags are made in the loop and not in the table, because a refused add destroys the tag
    // and the handle is then good for one case only.
    const struct {
        const char* name;
        TagList list;
        bool looseTag; // a new tag not in any list; else `tag`
        Tag tag;
        int32_t status;
    } cases[] = {
        {"null list", nullptr, true, nullptr, VEKT_ERR_INVALID},
        {"null tag", list.handle, false, nullptr, VEKT_ERR_INVALID},
        {"list as tag", list.handle, false, reinterpret_cast<Tag>(other.handle), VEKT_ERR_INVALID},
        {"already in this list", list.handle, false, owned, VEKT_ERR_DUPLICATE},
        {"already in another list", other.handle, false, owned, VEKT_ERR_DUPLICATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The owned tag is used by two rows. That works because VEKT_ERR_DUPLICATE leaves it alive
        // in its own list, unlike a loose tag, which is destroyed on refusal.
        Tag tag = c.looseTag ? VektTagCreate(2, VEKT_TYPE_LONG, 0) : c.tag;
        EXPECT_EQ(VektTagListAdd(c.list, tag), c.status);
        if (c.looseTag) {
            // A loose tag that could not be added is destroyed, never leaked.
            uint32_t flags = 0;
            EXPECT_EQ(VektTagGetFlags(tag, &flags), VEKT_ERR_INVALID);
        }
    }
    Tag loose = VektTagCreate(2, VEKT_TYPE_LONG, 0);
    // The handle in the list position is live but belongs to a tag, so the library must tell the
    // kinds of handle apart and not just live from freed.
    EXPECT_EQ(VektTagListAdd(reinterpret_cast<TagList>(loose), loose), VEKT_ERR_INVALID);
    EXPECT_EQ(VektTagListCount(list.handle), 1);
    EXPECT_EQ(VektTagListCount(other.handle), 0);
    // Asked once more after the earlier refusals: they must not have detached the tag from its
    // first list, whose count therefore stays at 1.
    EXPECT_EQ(VektTagListAdd(other.handle, owned), VEKT_ERR_DUPLICATE);
    EXPECT_EQ(VektTagListCount(list.handle), 1);
}

TEST(TagList, FindCountAndAtFollowTheOrderAdded) {
    OwnedList list;
    // An empty list is a normal state and not an error: the count is 0 and both lookups give null.
    EXPECT_EQ(VektTagListCount(list.handle), 0);
    EXPECT_EQ(VektTagListAt(list.handle, 0), nullptr);
    EXPECT_EQ(VektTagListFind(list.handle, 10), nullptr);

    Tag first10 = list.add(10, VEKT_TYPE_SHORT);
    Tag only20 = list.add(20, VEKT_TYPE_LONG);
    Tag second10 = list.add(10, VEKT_TYPE_ASCII);
    EXPECT_EQ(VektTagListCount(list.handle), 3);
    // Two tags carry number 10. Find returns the one added first, and the later one can be reached
    // only by its index, 2.
    EXPECT_EQ(VektTagListFind(list.handle, 10), first10);
    EXPECT_EQ(VektTagListFind(list.handle, 20), only20);
    EXPECT_EQ(VektTagListFind(list.handle, 30), nullptr);

    // Valid indexes are 0 to count - 1. The rest check one past the end, negatives and both ends
    // of int32_t, where a cast to unsigned or an addition could go astray.
    const struct {
        int32_t index;
        Tag tag;
    } cases[] = {{0, first10},  {1, only20},          {2, second10},       {3, nullptr},
                 {-1, nullptr}, {INT32_MAX, nullptr}, {INT32_MIN, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(VektTagListAt(list.handle, c.index), c.tag) << "index " << c.index;
    }
}

TEST(Handles, NullHandlesAndOutputsAreRefused) {
    OwnedList list;
    Tag tag = list.add(1, VEKT_TYPE_LONG);
    Tag text = list.add(2, VEKT_TYPE_WIDE);
    // A recognisable non-zero value in both outputs. It must still be there after the refused
    // calls, which shows that they wrote nothing.
    uint32_t word = 0x5EED;
    VekTagValue value = 0x5EED;
    uint8_t buffer[8] = {};
    // Wrapped in functions because the exports differ in their parameters. Each row has one null
    // argument and is otherwise well formed, so the null is what the error answers.
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } statusCalls[] = {
        {"ListCreate", [] { return VektTagListCreate(nullptr); }},
        {"ListDestroy", [] { return VektTagListDestroy(nullptr); }},
        {"ListCount", [] { return VektTagListCount(nullptr); }},
        {"GetFlags tag", [&] { return VektTagGetFlags(nullptr, &word); }},
        {"GetFlags out", [&] { return VektTagGetFlags(tag, nullptr); }},
        {"SetFlags", [] { return VektTagSetFlags(nullptr, 1); }},
        {"GetValue tag", [&] { return VektTagGetValue(nullptr, &value); }},
        {"GetValue out", [&] { return VektTagGetValue(tag, nullptr); }},
        {"SetValue", [] { return VektTagSetValue(nullptr, 1); }},
        {"GetCount tag", [&] { return VektTagGetCount(nullptr, &word); }},
        {"GetCount out", [&] { return VektTagGetCount(tag, nullptr); }},
        {"GetData tag", [&] { return VektTagGetData(nullptr, 0, 4, 1, buffer); }},
        {"SetData tag", [&] { return VektTagSetData(nullptr, 0, 4, 1, buffer); }},
        {"SetData data", [&] { return VektTagSetData(tag, 0, 4, 1, nullptr); }},
        {"UnicodeGetCount tag", [&] { return VektTagUnicodeGetCount(nullptr, &word); }},
        {"UnicodeGetCount out", [&] { return VektTagUnicodeGetCount(text, nullptr); }},
    };
    for (const auto& c : statusCalls) {
        EXPECT_EQ(c.call(), VEKT_ERR_INVALID) << c.name;
    }
    EXPECT_EQ(word, 0x5EEDu);
    EXPECT_EQ(value, VekTagValue{0x5EED});
    EXPECT_EQ(VektTagListFind(nullptr, 1), nullptr);
    EXPECT_EQ(VektTagListAt(nullptr, 0), nullptr);
    // The refused SetData with null data must not have grown the tag or marked it changed.
    EXPECT_EQ(countOf(tag), 0u);
    EXPECT_EQ(flagsOf(tag), 0u);
}

// ---- Tags: creation, value and flags ----

TEST(Tag, CreateAcceptsOnlyTheFiveTypesAndStartsEmpty) {
    OwnedList list;
    // Covers the accepted types, the gaps at 1 and 6, the values just outside at 0 and 8, and the
    // largest 32-bit number.
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        Tag tag = VektTagCreate(42, type, 0);
        const bool known = type == 2 || type == 3 || type == 4 || type == 5 || type == 7;
        ASSERT_EQ(tag != nullptr, known);
        if (tag) {
            // Handed to the list at once, so that the tag is freed with it even if a later check
            // fails.
            ASSERT_EQ(VektTagListAdd(list.handle, tag), 0);
            EXPECT_EQ(valueOf(tag), 0u);
            EXPECT_EQ(flagsOf(tag), 0u);
            EXPECT_EQ(countOf(tag), 0u);
        }
    }
}

TEST(Tag, SetValueKeepsTheFullWidthAndMarksTheTagChanged) {
    OwnedList list;
    Tag tag = list.add(1, VEKT_TYPE_LONG);
    const VekTagValue wideValue = UINTPTR_MAX - 1; // above 32 bits on 64-bit builds
    // Flags are set before the value, so that SetValue has to add VEKT_FLAG_CHANGED to what is
    // there. Overwriting the word would lose 0x100 and VEKT_FLAG_IN_STREAM.
    ASSERT_EQ(VektTagSetFlags(tag, VEKT_FLAG_IN_STREAM | 0x100), 0);
    ASSERT_EQ(VektTagSetValue(tag, wideValue), 0);
    EXPECT_EQ(valueOf(tag), wideValue);
    EXPECT_EQ(flagsOf(tag), VEKT_FLAG_IN_STREAM | 0x100u | VEKT_FLAG_CHANGED);

    ASSERT_EQ(VektTagSetFlags(tag, 0), 0); // replaces every flag, leaves the value
    EXPECT_EQ(flagsOf(tag), 0u);
    EXPECT_EQ(valueOf(tag), wideValue);
    EXPECT_EQ(countOf(tag), 0u); // the value is not an element
}

// ---- Tags: elements ----

TEST(TagData, ElementSizesFollowTheType) {
    // The sizes are written out by hand as the expected answer. A wrong element size in the
    // library would shift the bytes that the reads below compare.
    const struct {
        uint32_t type;
        size_t bytes;
    } cases[] = {{2, 1}, {3, 2}, {4, 4}, {5, 8}, {7, 2}};
    OwnedList list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Tag tag = list.add(c.type, c.type);
        std::vector<uint8_t> pattern(3 * c.bytes);
        // Counts up from 1, so no byte is zero and no two are equal. For the 8-byte type this runs
        // from 1 to 24, and a read at the wrong offset cannot match by chance.
        for (size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = static_cast<uint8_t>(i + 1);
        }
        ASSERT_EQ(VektTagSetData(tag, 0, c.type, 3, pattern.data()), 0);
        EXPECT_EQ(countOf(tag), 3u);

        // Four spare bytes of 0xEE follow the data. They must survive the read, which proves that
        // the library copies three elements and no more.
        std::vector<uint8_t> all(pattern.size() + 4, 0xEE);
        ASSERT_EQ(VektTagGetData(tag, 0, c.type, 3, all.data()), 0);
        EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + pattern.size()), pattern);
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + pattern.size(), all.end()),
                  std::vector<uint8_t>(4, 0xEE));

        // Reads element 1 alone, so the source offset is one element size. For type 5 the bytes
        // expected are 9 to 16.
        std::vector<uint8_t> middle(c.bytes + 4, 0xEE);
        ASSERT_EQ(VektTagGetData(tag, 1, c.type, 1, middle.data()), 0);
        EXPECT_TRUE(
            std::equal(middle.begin(), middle.begin() + c.bytes, pattern.begin() + c.bytes));
        EXPECT_EQ(middle[c.bytes], 0xEE);
    }
}

TEST(TagData, StoringGrowsWithZerosAndNeverShrinks) {
    OwnedList list;
    Tag tag = list.add(1, VEKT_TYPE_LONG);
    const uint32_t sevenEight[] = {7, 8};
    // Storing two elements at index 2 of an empty tag makes four: indexes 0 and 1 are filled with
    // zeros, and 7 and 8 land at 2 and 3.
    ASSERT_EQ(VektTagSetData(tag, 2, VEKT_TYPE_LONG, 2, sevenEight), 0);
    EXPECT_EQ(flagsOf(tag), uint32_t{VEKT_FLAG_CHANGED});
    EXPECT_EQ(elementsOf<uint32_t>(tag, VEKT_TYPE_LONG, 0, 4), (std::vector<uint32_t>{0, 0, 7, 8}));

    const uint32_t five = 5;
    // A store that ends before the stored end overwrites in place. Index 1 becomes 5, and the
    // elements after it stay, so the count is still 4.
    ASSERT_EQ(VektTagSetData(tag, 1, VEKT_TYPE_LONG, 1, &five), 0);
    EXPECT_EQ(elementsOf<uint32_t>(tag, VEKT_TYPE_LONG, 0, 4), (std::vector<uint32_t>{0, 5, 7, 8}));
    // Index 4 is just past the last element, so this appends without a gap and the count becomes
    // 5.
    ASSERT_EQ(VektTagSetData(tag, 4, VEKT_TYPE_LONG, 1, &five), 0);
    EXPECT_EQ(elementsOf<uint32_t>(tag, VEKT_TYPE_LONG, 0, 5),
              (std::vector<uint32_t>{0, 5, 7, 8, 5}));
}

TEST(TagData, ReadsOutsideTheStoredElementsAreRefused) {
    OwnedList list;
    Tag tag = list.add(1, VEKT_TYPE_SHORT);
    const uint16_t stored[] = {1, 2, 3, 4};
    ASSERT_EQ(VektTagSetData(tag, 0, VEKT_TYPE_SHORT, 4, stored), 0);
    // A read is allowed when first + count is at most the four stored elements. A count of zero
    // succeeds even with first past the end, as the 9, 0 row shows.
    const struct {
        uint32_t first, count;
        int32_t status;
    } cases[] = {
        {0, 4, 0},
        {3, 1, 0},
        {9, 0, 0}, // nothing to copy
        {0, 5, VEKT_ERR_RANGE},
        {4, 1, VEKT_ERR_RANGE},
        {3, 2, VEKT_ERR_RANGE},
        {0xFFFFFFFFu, 2, VEKT_ERR_RANGE}, // first + count wraps in 32 bits
        {2, 0xFFFFFFFFu, VEKT_ERR_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
        // Holds more than the four stored elements, so a wrongly accepted read of five would show
        // up as a failed check and not as a write past this array.
        uint16_t buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(VektTagGetData(tag, c.first, VEKT_TYPE_SHORT, c.count, buffer), c.status);
        if (c.status == 0 && c.count != 0) {
            EXPECT_EQ(buffer[0], stored[c.first]);
        } else {
            // Reached by refused reads and by the empty one. Neither may touch the caller's
            // buffer, not even to copy the elements that do exist.
            EXPECT_EQ(buffer[0], 0xEE);
        }
    }
}

TEST(TagData, TypesMustMatchTheTag) {
    // Reading and storing have separate expectations because they differ for text: a read needs
    // the kind now stored, while a store may bring the other kind. Numeric types allow neither.
    const struct {
        uint32_t tagType, opType;
        int32_t getStatus, setStatus;
    } cases[] = {
        {3, 3, 0, 0},
        {3, 4, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {3, 2, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {4, 5, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {5, 4, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {4, 7, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {4, 9, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {2, 3, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {7, 4, VEKT_ERR_TYPE, VEKT_ERR_TYPE},
        {2, 2, 0, 0},
        {2, 7, VEKT_ERR_TYPE, 0}, // a text tag takes either text kind
        {7, 2, VEKT_ERR_TYPE, 0},
    };
    OwnedList list;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tagType << " op " << c.opType);
        Tag tag = list.add(1, c.tagType);
        const uint8_t element[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        // One element of the tag's own type gives the read something to find. Otherwise a range
        // error could hide the type error that the row expects.
        ASSERT_EQ(VektTagSetData(tag, 0, c.tagType, 1, element), 0);
        // Storing set the changed flag. Clearing it lets the check below see whether a refused
        // store sets it again.
        ASSERT_EQ(VektTagSetFlags(tag, 0), 0);
        uint8_t buffer[8] = {};
        // The read comes before the store on purpose: a store of the other text kind would switch
        // the tag, and reading that kind would then succeed.
        EXPECT_EQ(VektTagGetData(tag, 0, c.opType, 1, buffer), c.getStatus);
        EXPECT_EQ(VektTagSetData(tag, 1, c.opType, 1, element), c.setStatus);
        if (c.setStatus != 0) {
            EXPECT_EQ(countOf(tag), 1u);
            EXPECT_EQ(flagsOf(tag), 0u);
        }
    }
}

// Laid over the library's raw element bytes, numerator first. The comparison lets the test check
// pairs instead of single words.
struct Rational {
    uint32_t numerator, denominator;
    bool operator==(const Rational& o) const {
        return numerator == o.numerator && denominator == o.denominator;
    }
};

TEST(TagData, RationalsArePairsOfWords) {
    // The array of pairs is handed over as bytes, so padding in the struct would shift every pair
    // after the first.
    static_assert(sizeof(Rational) == 8, "two 32-bit words");
    OwnedList list;
    Tag tag = list.add(TAG_X_RESOLUTION, VEKT_TYPE_RATIONAL);
    const Rational pairs[] = {{1, 2}, {300, 7}, {5, 0xFFFFFFFFu}};
    ASSERT_EQ(VektTagSetData(tag, 0, VEKT_TYPE_RATIONAL, 3, pairs), 0);
    EXPECT_EQ(countOf(tag), 3u);
    const std::vector<Rational> lastTwo = elementsOf<Rational>(tag, VEKT_TYPE_RATIONAL, 1, 2);
    ASSERT_EQ(lastTwo.size(), 2u);
    EXPECT_EQ(lastTwo[0], (Rational{300, 7}));
    EXPECT_EQ(lastTwo[1], (Rational{5, 0xFFFFFFFFu}));
    // Index 3 is one past the three stored pairs. Counting in 32-bit words instead of pairs would
    // make it look valid, since there are six of those.
    Rational beyond{};
    EXPECT_EQ(VektTagGetData(tag, 3, VEKT_TYPE_RATIONAL, 1, &beyond), VEKT_ERR_RANGE);
}

// ---- Text ----

TEST(TagText, StoringTheOtherKindReplacesTheTextAndSwitchesTheFlag) {
    OwnedList list;
    Tag tag = list.add(TAG_FILE_NAME, VEKT_TYPE_ASCII);
    uint32_t units = 0;
    // Nine characters, so the count includes the NUL. The library stores the number of elements it
    // is given and does not look for the end of the text.
    ASSERT_EQ(VektTagSetData(tag, 0, VEKT_TYPE_ASCII, 9, "abcdefgh"), 0); // with its NUL
    EXPECT_EQ(countOf(tag), 9u);
    EXPECT_EQ(flagsOf(tag), uint32_t{VEKT_FLAG_CHANGED});
    EXPECT_EQ(VektTagUnicodeGetCount(tag, &units), VEKT_ERR_TYPE);

    // Cleared so that both flags expected after the next store must come from that store.
    ASSERT_EQ(VektTagSetFlags(tag, 0), 0);
    const std::vector<VekWChar> hi = wide("hi");
    // The new text starts at index 1, so unit 0 has to be filled with zero. The count is 1 + 2 = 3
    // and not the 9 of the narrow text, because a change of kind starts from empty.
    ASSERT_EQ(VektTagSetData(tag, 1, VEKT_TYPE_WIDE, 2, hi.data()), 0);
    EXPECT_EQ(countOf(tag), 3u); // the narrow text is gone, not kept as the longer data
    EXPECT_EQ(flagsOf(tag), VEKT_FLAG_CHANGED | VEKT_FLAG_WIDE_TEXT);
    ASSERT_EQ(VektTagUnicodeGetCount(tag, &units), 0);
    EXPECT_EQ(units, 3u);
    EXPECT_EQ(elementsOf<VekWChar>(tag, VEKT_TYPE_WIDE, 0, 3),
              (std::vector<VekWChar>{0, 'h', 'i'}));
    char narrow[4] = {};
    EXPECT_EQ(VektTagGetData(tag, 0, VEKT_TYPE_ASCII, 1, narrow), VEKT_ERR_TYPE);

    // Back to narrow: the wide flag must go as well as the wide units, and the unit count is
    // refused again.
    ASSERT_EQ(VektTagSetData(tag, 0, VEKT_TYPE_ASCII, 2, "xy"), 0);
    EXPECT_EQ(countOf(tag), 2u);
    EXPECT_EQ(flagsOf(tag), uint32_t{VEKT_FLAG_CHANGED});
    EXPECT_EQ(VektTagUnicodeGetCount(tag, &units), VEKT_ERR_TYPE);
    EXPECT_EQ(elementsOf<char>(tag, VEKT_TYPE_ASCII, 0, 2), (std::vector<char>{'x', 'y'}));
    EXPECT_EQ(VektTagGetData(tag, 0, VEKT_TYPE_WIDE, 1, narrow), VEKT_ERR_TYPE);
}

TEST(TagText, UnicodeCountOnlyOnWideText) {
    const std::vector<VekWChar> withNul = {'a', 'b', 0};
    // What decides is the kind of text now held. The type given at creation matters only while
    // nothing has been stored, as the two empty rows show.
    const struct {
        const char* name;
        uint32_t tagType;
        uint32_t storeType; // 0: store nothing
        int32_t status;
        uint32_t units;
    } cases[] = {
        {"empty wide tag", VEKT_TYPE_WIDE, 0, 0, 0},
        {"wide text with its NUL", VEKT_TYPE_WIDE, VEKT_TYPE_WIDE, 0, 3},
        {"wide text on a narrow tag", VEKT_TYPE_ASCII, VEKT_TYPE_WIDE, 0, 3},
        {"empty narrow tag", VEKT_TYPE_ASCII, 0, VEKT_ERR_TYPE, 0},
        {"narrow text on a wide tag", VEKT_TYPE_WIDE, VEKT_TYPE_ASCII, VEKT_ERR_TYPE, 0},
        {"numeric tag", VEKT_TYPE_SHORT, VEKT_TYPE_SHORT, VEKT_ERR_TYPE, 0},
    };
    OwnedList list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tag tag = list.add(1, c.tagType);
        if (c.storeType != 0) {
            // The same three wide units serve every row. For a narrow store the library takes just
            // the first three bytes, which is enough because only the count and status are
            // checked.
            ASSERT_EQ(VektTagSetData(tag, 0, c.storeType, 3, withNul.data()), 0);
        }
        // On a refusal the output must keep this value. On success it is overwritten, also with 0
        // for the empty wide tag.
        uint32_t units = 0x5EED;
        EXPECT_EQ(VektTagUnicodeGetCount(tag, &units), c.status);
        EXPECT_EQ(units, c.status == 0 ? c.units : 0x5EEDu);
    }
}

// ---- Many tags, long data ----

TEST(TagList, KeepsOrderAndFindsPastItsFirstSixteenTags) {
    // Sizes just below, at and just above 16 and 32, where a list that grows in steps would have
    // to move its entries, and one that is far larger.
    for (uint32_t size : {15u, 16u, 17u, 32u, 33u, 200u}) {
        SCOPED_TRACE(size);
        TagList list = nullptr;
        ASSERT_EQ(VektTagListCreate(&list), 0);
        std::vector<Tag> tags;
        for (uint32_t i = 0; i < size; ++i) {
            // Numbers repeat after 40. With 200 tags each number occurs five times, so Find is
            // checked against several later tags with the same number.
            Tag tag = VektTagCreate(i % 40, VEKT_TYPE_LONG, 0);
            ASSERT_EQ(VektTagListAdd(list, tag), 0);
            // Each tag carries its own index as its value, so a mix-up of records shows even where
            // two tags share a number.
            ASSERT_EQ(VektTagSetValue(tag, i), 0);
            tags.push_back(tag);
        }
        ASSERT_EQ(VektTagListCount(list), static_cast<int32_t>(size));
        for (uint32_t i = 0; i < size; ++i) {
            ASSERT_EQ(VektTagListAt(list, static_cast<int32_t>(i)), tags[i]) << i;
            ASSERT_EQ(valueOf(tags[i]), i);
        }
        // The first tag with a given number sits at that same index, hence tags[number]. Number 40
        // is not used at any size, and a list of 15 has none from 15 on.
        for (uint32_t number = 0; number < 41; ++number) {
            EXPECT_EQ(VektTagListFind(list, number),
                      number < size && number < 40 ? tags[number] : nullptr);
        }
        ASSERT_EQ(VektTagListDestroy(list), 0);
        uint32_t flags = 0;
        for (Tag tag : tags) {
            EXPECT_EQ(VektTagGetFlags(tag, &flags), VEKT_ERR_INVALID);
        }
        EXPECT_EQ(VektTagListCount(list), VEKT_ERR_INVALID);
    }
}

TEST(TagData, LongDataKeepsEveryByteAndZeroFillsGaps) {
    // The text rows of 79, 80 and 81 step across a boundary one byte at a time. The later rows
    // place a gap or an overwrite before, across or beyond it. Starts and counts are in elements,
    // not bytes.
    const struct {
        const char* name;
        uint32_t type;
        uint32_t firstStore, firstCount; // stored first, then
        uint32_t secondStore, secondCount;
    } cases[] = {
        {"short text", VEKT_TYPE_ASCII, 0, 20, 0, 0},
        {"text of 79", VEKT_TYPE_ASCII, 0, 79, 0, 0},
        {"text of 80", VEKT_TYPE_ASCII, 0, 80, 0, 0},
        {"text of 81", VEKT_TYPE_ASCII, 0, 81, 0, 0},
        {"text of 300", VEKT_TYPE_ASCII, 0, 300, 0, 0},
        {"wide text of 41", VEKT_TYPE_WIDE, 0, 41, 0, 0},
        {"wide text of 150", VEKT_TYPE_WIDE, 0, 150, 0, 0},
        {"gap inside the record", VEKT_TYPE_SHORT, 0, 5, 30, 5},
        {"gap across the record's end", VEKT_TYPE_SHORT, 0, 5, 60, 10},
        {"gap on the heap", VEKT_TYPE_LONG, 0, 30, 70, 20},
        {"gap on empty data", VEKT_TYPE_RATIONAL, 0, 0, 40, 2},
        {"overwrite across the end", VEKT_TYPE_LONG, 0, 19, 15, 10},
    };
    OwnedList list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tag tag = list.add(1, c.type);
        const size_t size = c.type == VEKT_TYPE_ASCII      ? 1
                            : c.type == VEKT_TYPE_RATIONAL ? 8
                            : c.type == VEKT_TYPE_LONG     ? 4
                                                           : 2;
        // The contents the tag should have, kept in bytes and built by the same rules: grow with
        // zeros, then overwrite.
        std::vector<uint8_t> expected;
        // Runs from 1 to 255 and skips 0, so a stored byte can be told from a zero-filled one. It
        // carries on into the second store, which makes an overwrite visible.
        uint8_t next = 1;
        for (const auto& store : {std::make_pair(c.firstStore, c.firstCount),
                                  std::make_pair(c.secondStore, c.secondCount)}) {
            std::vector<uint8_t> data(store.second * size);
            for (uint8_t& byte : data) {
                byte = next++;
                next = next == 0 ? 1 : next;
            }
            // A row of 0, 0 means no store at all. This is what leaves the tag empty before the
            // RATIONAL row stores at index 40.
            if (store.second == 0 && store.first == 0) {
                continue;
            }
            ASSERT_EQ(VektTagSetData(tag, store.first, c.type, store.second, data.data()), 0);
            // Two stores of SHORT, 5 at 0 and 5 at 30: the first ends at byte 10, the second at
            // (30 + 5) * 2 = 70. Bytes 10 to 59 are the gap and stay zero.
            const size_t end = (store.first + store.second) * size;
            // Growing only when the new end lies further out mirrors the library's rule that a
            // store does not shortens the data.
            if (expected.size() < end) {
                expected.resize(end, 0);
            }
            std::copy(data.begin(), data.end(), expected.begin() + store.first * size);
        }
        const auto count = static_cast<uint32_t>(expected.size() / size);
        ASSERT_EQ(countOf(tag), count);
        std::vector<uint8_t> stored(expected.size());
        if (count != 0) {
            ASSERT_EQ(VektTagGetData(tag, 0, c.type, count, stored.data()), 0);
        }
        EXPECT_EQ(stored, expected);
    }
}

TEST(TagText, TheOtherKindReplacesLongTextBothWays) {
    OwnedList list;
    Tag tag = list.add(TAG_FILE_NAME, VEKT_TYPE_ASCII);
    const std::string longName(200, 'n');
    // 200 letters and the NUL from c_str(), so the text being replaced is much longer than the one
    // that follows.
    ASSERT_EQ(VektTagSetData(tag, 0, VEKT_TYPE_ASCII, 201, longName.c_str()), 0);
    std::vector<VekWChar> shortWide = wide("abc");
    // Two zero units and then the three letters. A leftover from the long narrow text would show
    // in units 0 and 1, or in a larger count.
    ASSERT_EQ(VektTagSetData(tag, 2, VEKT_TYPE_WIDE, 3, shortWide.data()), 0);
    EXPECT_EQ(elementsOf<VekWChar>(tag, VEKT_TYPE_WIDE, 0, 5),
              (std::vector<VekWChar>{0, 0, 'a', 'b', 'c'}));
    std::vector<VekWChar> longWide(120, 'w');
    ASSERT_EQ(VektTagSetData(tag, 0, VEKT_TYPE_WIDE, 120, longWide.data()), 0);
    EXPECT_EQ(elementsOf<VekWChar>(tag, VEKT_TYPE_WIDE, 0, 120), longWide);
    // The same the other way round: 120 wide units give way to 1 + 2 = 3 characters, of which the
    // first is a zero fill.
    ASSERT_EQ(VektTagSetData(tag, 1, VEKT_TYPE_ASCII, 2, "xy"), 0);
    EXPECT_EQ(countOf(tag), 3u);
    EXPECT_EQ(elementsOf<char>(tag, VEKT_TYPE_ASCII, 0, 3), (std::vector<char>{0, 'x', 'y'}));
}

// ---- Records made again ----

// A list with tags of every type, each filled every way a tag can be: value, flags, long data,
// the other text kind.
TagList filledList(std::vector<Tag>* tags) {
    TagList list = nullptr;
    EXPECT_EQ(VektTagListCreate(&list), 0);
    for (uint32_t i = 0; i < 20; ++i) {
        // Cycles through the five types, so twenty tags give four of each.
        const uint32_t type = std::vector<uint32_t>{2, 3, 4, 5, 7}[i % 5];
        Tag tag = VektTagCreate(900 + i, type, 0);
        EXPECT_EQ(VektTagListAdd(list, tag), 0);
        EXPECT_EQ(VektTagSetValue(tag, 0x1234), 0);
        // Large enough for 200 elements of the widest type. The non-zero filler would show if a
        // record made again exposed its former bytes.
        std::vector<uint8_t> bytes(200 * 8, 0xAB);
        // Starting at index 3 leaves a gap as well, for 203 elements in all.
        EXPECT_EQ(VektTagSetData(tag, 3, type, 200, bytes.data()), 0);
        if (type == VEKT_TYPE_ASCII || type == VEKT_TYPE_WIDE) {
            const uint32_t other = type == VEKT_TYPE_ASCII ? VEKT_TYPE_WIDE : VEKT_TYPE_ASCII;
            // Replaces the long text by ten elements of the other kind, so these tags are freed
            // after a switch of kind.
            EXPECT_EQ(VektTagSetData(tag, 0, other, 10, bytes.data()), 0);
        }
        // Comes last because the stores above change flags themselves. Every bit is then set when
        // the record is freed.
        EXPECT_EQ(VektTagSetFlags(tag, 0xFFFFFFFFu), 0);
        tags->push_back(tag);
    }
    return list;
}

TEST(Reuse, FreedHandlesAreRefusedAndRecordsMadeAgainStartAsNew) {
    std::vector<Tag> freedTags;
    TagList freedList = filledList(&freedTags);
    ASSERT_EQ(VektTagListDestroy(freedList), 0);
    // Kept as plain numbers, to be compared with the handles made later: the list and its twenty
    // tags.
    const std::set<uintptr_t> freed = [&] {
        std::set<uintptr_t> all = {reinterpret_cast<uintptr_t>(freedList)};
        for (Tag tag : freedTags) {
            all.insert(reinterpret_cast<uintptr_t>(tag));
        }
        return all;
    }();
    // Has to run before anything new is made. After that, one of these addresses may be a live
    // handle again and would rightly be accepted.
    for (uintptr_t handle : freed) {
        hostmodel::Model::checkStale(handle);
    }

    OwnedList again;
    // Counts the new handles whose address was among the freed ones, starting with the list
    // itself.
    size_t madeAgain = freed.count(reinterpret_cast<uintptr_t>(again.handle));
    EXPECT_EQ(VektTagListCount(again.handle), 0);
    EXPECT_EQ(VektTagListAt(again.handle, 0), nullptr);
    EXPECT_EQ(VektTagListFind(again.handle, 900), nullptr);
    for (uint32_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // The reverse of the order in filledList, so that a record may come back with another type
        // than it had and cannot lean on leftovers from the old one.
        const uint32_t type = std::vector<uint32_t>{7, 5, 4, 3, 2}[i % 5];
        Tag tag = VektTagCreate(i, type, 0);
        ASSERT_NE(tag, nullptr);
        madeAgain += freed.count(reinterpret_cast<uintptr_t>(tag));
        EXPECT_EQ(valueOf(tag), 0u);
        EXPECT_EQ(flagsOf(tag), 0u);
        EXPECT_EQ(countOf(tag), 0u);
        uint32_t units = 0x5EED;
        EXPECT_EQ(VektTagUnicodeGetCount(tag, &units), type == VEKT_TYPE_WIDE ? 0 : VEKT_ERR_TYPE);
        EXPECT_EQ(units, type == VEKT_TYPE_WIDE ? 0u : 0x5EEDu);
        // The first element stored past a gap: the gap reads as zeros, not as former bytes.
        const uint8_t one[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        // Stores one element at index 4, which leaves indexes 0 to 3 as a gap that the library
        // must clear itself.
        ASSERT_EQ(VektTagSetData(tag, 4, type, 1, one), 0);
        const size_t size = type == VEKT_TYPE_ASCII      ? 1
                            : type == VEKT_TYPE_RATIONAL ? 8
                            : type == VEKT_TYPE_LONG     ? 4
                                                         : 2;
        // Filled with 0xEE, so the zeros compared below must have been written by the read. For
        // RATIONAL the gap is 32 bytes.
        std::vector<uint8_t> gap(4 * size, 0xEE);
        ASSERT_EQ(VektTagGetData(tag, 0, type, 4, gap.data()), 0);
        EXPECT_EQ(gap, std::vector<uint8_t>(4 * size, 0));
        EXPECT_EQ(VektTagListAdd(again.handle, tag), 0) << "a tag made again is in no list";
        EXPECT_EQ(VektTagListAt(again.handle, static_cast<int32_t>(i)), tag);
    }
    // The checks above would also pass on fresh memory, so the test insists that at least one
    // freed address did come back.
    EXPECT_GT(madeAgain, 0u) << "the freed records were not made again: nothing above tested";
}

// ---- The library against a model ----

TEST(Model, EveryCallAnswersAsTheModelSays) {
    // Fixed seeds, and the traces name seed and step, so a failing run can be found again.
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        hostmodel::Model model(seed, hostmodel::Options{});
        // A fatal failure inside step() ends only the function it occurs in. Without this check
        // the loop would go on and bury the first mismatch under later ones.
        for (int step = 0; step < 2000 && !HasFatalFailure(); ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            model.step();
        }
        // Random calls might miss the interesting cases. These two checks make sure that the run
        // reached reuse and that its switched count is not zero.
        EXPECT_GT(model.reused(), 0u) << "no freed record was made again";
        EXPECT_GT(model.switched(), 0u);
        model.destroyAll();
    }
}

// Lists made on one thread go to another, which works on them and frees them: their records go
// back to the pools of the shards they lie in while each thread makes its own from its shard.
TEST(Model, ThreadsHandingListsToEachOtherEachMatchTheirModel) {
    constexpr int kThreads = 4;
    constexpr int kSteps = 1500;
    // Guards `exchange`, the one container that the threads share while they run. Each model is
    // used by a single thread until the joins.
    std::mutex exchangeLock;
    std::vector<hostmodel::Parcel> exchange;
    std::vector<std::unique_ptr<hostmodel::Model>> models;
    hostmodel::Options options;
    options.staleCalls = false;     // a freed handle may be another thread's new one
    options.switchFailures = false; // the switch counts every thread's calls
    options.maxTags = 60;
    for (int t = 0; t < kThreads; ++t) {
        // Seeds 100 to 103, one per thread. All models exist before the first thread starts, so
        // the vector does not move while threads read it.
        models.push_back(std::make_unique<hostmodel::Model>(100 + t, options));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            hostmodel::Model& model = *models[static_cast<size_t>(t)];
            for (int step = 0; step < kSteps; ++step) {
                model.step();
                // Steps 0, 7, 14 and so on offer a list, and steps 3, 10, 17 and so on take one.
                // The offset lets other work happen in between, often on other threads.
                if (step % 7 == 0) {
                    hostmodel::Parcel parcel;
                    // give() may have nothing to hand over, and then nothing is queued. The lock
                    // is taken only for the push, so the model's own work does not hold up the
                    // others.
                    if (model.give(&parcel)) {
                        std::lock_guard<std::mutex> held(exchangeLock);
                        exchange.push_back(std::move(parcel));
                    }
                } else if (step % 7 == 3) {
                    std::lock_guard<std::mutex> held(exchangeLock);
                    if (!exchange.empty()) {
                        model.take(exchange.back());
                        exchange.pop_back();
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Lists still waiting when the threads ended belong to no model. The first one takes them, so
    // they are checked and destroyed with its own.
    for (const auto& parcel : exchange) {
        models[0]->take(parcel);
    }
    // Now on this thread alone: every model's handles as it says, and the freed handles that no
    // model holds live refused.
    std::set<uintptr_t> live, stale;
    // The live addresses of every model are gathered before a stale one is tried: an address freed
    // in one model may be in use in another, and would then be accepted.
    for (const auto& model : models) {
        model->checkEverything();
        const std::set<uintptr_t> own = model->liveAddresses();
        live.insert(own.begin(), own.end());
        stale.insert(model->staleAddresses().begin(), model->staleAddresses().end());
    }
    for (uintptr_t handle : stale) {
        if (live.count(handle) == 0) {
            hostmodel::Model::checkStale(handle);
        }
    }
    for (const auto& model : models) {
        model->destroyAll();
    }
}

// ---- Leaks ----

#if defined(VEK_TEST_LEAK_CHECKER)
// A tag that no list holds, kept only as the complement of its address.
__attribute__((noinline)) uintptr_t hiddenLooseTag() {
    return ~reinterpret_cast<uintptr_t>(VektTagCreate(5, VEKT_TYPE_LONG, 0));
}

// A page's list of ten tags, freed: its records wait in the pools.
__attribute__((noinline)) void freedPage() {
    TagList list = nullptr;
    ASSERT_EQ(VektTagListCreate(&list), 0);
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(VektTagListAdd(list, VektTagCreate(i, VEKT_TYPE_LONG, 0)), 0);
    }
    ASSERT_EQ(VektTagListDestroy(list), 0);
}

TEST(Leaks, ALooseTagIsALeakAndPooledRecordsAreNot) {
    freedPage();
    // The recoverable form reports and returns a result instead of ending the process, so the
    // check can run three times within one test.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "pooled records are reachable";

    // Made again from the pools: one tag in a list that this test holds, then one in none. The
    // freed list and the held tag must not keep the loose one reachable. (The leak report
    // printed here is expected.)
    OwnedList holder;
    holder.add(4, VEKT_TYPE_LONG);
    // From here the tag is held by nothing but this complement. Keeping the real handle in a
    // variable would make it reachable and the next check would find no leak.
    const uintptr_t hidden = hiddenLooseTag();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 1) << "a tag never added to a list is a leak";

    // Undoes the complement and gives the tag to the list. It is now reachable through the holder,
    // so the leak is gone, and it is freed with the list.
    ASSERT_EQ(VektTagListAdd(holder.handle, reinterpret_cast<Tag>(~hidden)), 0);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif

// ---- Format functions ----

FormatDescription validDescription() {
    FormatDescription description{};
    description.kind = 1;
    description.marker = 0xFFFF;
    return description;
}

TEST(FormatCount, AddsToTheSixteenBitCounterOfAValidDescription) {
    FormatDescription valid = validDescription();
    FormatDescription badMarker = validDescription();
    badMarker.marker = 0xFFFE;
    // The call returns the count it was given, not the new counter. In the wrapping row 0xFFFF + 2
    // is 0x10001, of which the counter keeps 1, while the result is 2.
    const struct {
        const char* name;
        const FormatDescription* description;
        bool counter;
        uint16_t before;
        int32_t count;
        int32_t result;
        uint16_t after;
    } cases[] = {
        {"adds", &valid, true, 5, 1, 1, 6},
        {"adds several", &valid, true, 0, 3, 3, 3},
        {"wraps in 16 bits", &valid, true, 0xFFFF, 2, 2, 1},
        {"no counter", &valid, false, 0, 4, 4, 0},
        {"null description", nullptr, true, 5, 1, VEKT_ERR_INVALID, 5},
        {"bad marker", &badMarker, true, 5, 1, VEKT_ERR_INVALID, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t words[2] = {c.before, 0xABCD}; // the second word must stay untouched
        // Without a counter the call gets null and still returns the count. The words stay as they
        // were, so `before` equals `after` in that row.
        EXPECT_EQ(VektFormatCount(0, 0, c.counter ? words : nullptr, c.count, c.description),
                  c.result);
        EXPECT_EQ(words[0], c.after);
        EXPECT_EQ(words[1], 0xABCD);
    }
}

// What the last fill call saw; the fill writes all 15 words of its record.
struct FillSeen {
    int calls = 0;
    const uint32_t* hostRecord = nullptr;
    std::vector<uint32_t> hostWords;
    VekTagValue unused = 0;
    uint32_t* record = nullptr;
    int32_t result = 0;
} fillSeen;

int32_t VEK_CALL recordingFill(const uint32_t* hostRecord, VekTagValue unused, uint32_t* record) {
    ++fillSeen.calls;
    fillSeen.hostRecord = hostRecord;
    // Copies the seven words during the call, since a record that the library supplies itself need
    // not outlive it.
    fillSeen.hostWords.assign(hostRecord, hostRecord + 7);
    fillSeen.unused = unused;
    fillSeen.record = record;
    for (uint32_t i = 0; i < 15; ++i) {
        // Word i gets 0xA0 + i, so the last one, word 14, holds 0xAE. FillRunsOnTheCallersRecords
        // looks for that value.
        record[i] = 0xA0 + i;
    }
    return fillSeen.result;
}

using FormatNameFn =
    std::function<int32_t(VekTagValue host1, VekTagValue host2, VekTagValue host3, int32_t count,
                          const FormatDescription*, VekFillFormatTagsFn)>;

// Gives both exports one signature, so the same tests run on each. The 1 at the end of the second
// call is the value it needs: BadArgumentsAreRefusedWithoutCallingFill shows 0 and 2 refused.
const struct {
    const char* name;
    FormatNameFn call;
} kFormatNameFns[] = {
    {"VektFormatName",
     [](VekTagValue h1, VekTagValue h2, VekTagValue h3, int32_t count, const FormatDescription* d,
        VekFillFormatTagsFn fill) {
         return VektFormatName(h1, h2, h3, 0x44, 0x55, count, d, fill);
     }},
    {"GetFormatNameProcExW",
     [](VekTagValue h1, VekTagValue h2, VekTagValue h3, int32_t count, const FormatDescription* d,
        VekFillFormatTagsFn fill) {
         return GetFormatNameProcExW(h1, h2, h3, 0x44, 0x55, count, d, fill, 1);
     }},
};

VekTagValue address(const void* p) {
    return reinterpret_cast<VekTagValue>(p);
}

TEST(FormatName, FillRunsOnTheCallersRecords) {
    const FormatDescription description = validDescription();
    for (const auto& fn : kFormatNameFns) {
        SCOPED_TRACE(fn.name);
        const uint32_t host[7] = {1, 2, 3, 4, 5, 6, 7};
        uint32_t record[16] = {};
        // A negative result from the fill is passed on, so -9 gives -9. Zero and positive results
        // are dropped in favour of the count, so 0 and 5 both give 2.
        for (int32_t fillResult : {0, 5, -9}) {
            fillSeen = FillSeen{};
            fillSeen.result = fillResult;
            EXPECT_EQ(
                fn.call(address(host), 0x1234, address(record), 2, &description, recordingFill),
                fillResult < 0 ? fillResult : 2);
            EXPECT_EQ(fillSeen.calls, 1);
            // Compares pointers, not contents: the fill must work on the caller's own records and
            // not on copies.
            EXPECT_EQ(fillSeen.hostRecord, host);
            EXPECT_EQ(fillSeen.unused, VekTagValue{0x1234});
            EXPECT_EQ(fillSeen.record, record);
            EXPECT_EQ(record[14], 0xAEu);
        }
    }
}

TEST(FormatName, NullRecordsAreReplacedByZeroedOnes) {
    const FormatDescription description = validDescription();
    for (const auto& fn : kFormatNameFns) {
        SCOPED_TRACE(fn.name);
        fillSeen = FillSeen{};
        EXPECT_EQ(fn.call(0, 0, 0, 1, &description, recordingFill), 1);
        EXPECT_EQ(fillSeen.calls, 1);
        // With a null host record the fill must still get seven readable words, and they must be
        // zero.
        EXPECT_EQ(fillSeen.hostWords, std::vector<uint32_t>(7, 0));
        EXPECT_NE(fillSeen.record, nullptr); // the fill wrote 15 words to it
    }
}

TEST(FormatName, BadArgumentsAreRefusedWithoutCallingFill) {
    const FormatDescription valid = validDescription();
    FormatDescription badMarker = validDescription();
    badMarker.marker = 0;
    // The zero record arguments are not the cause of these refusals:
    // NullRecordsAreReplacedByZeroedOnes shows that they are accepted.
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"Name: null description",
         [] { return VektFormatName(0, 0, 0, 0, 0, 1, nullptr, recordingFill); }},
        {"Name: bad marker",
         [&] { return VektFormatName(0, 0, 0, 0, 0, 1, &badMarker, recordingFill); }},
        {"Name: null fill", [&] { return VektFormatName(0, 0, 0, 0, 0, 1, &valid, nullptr); }},
        {"ExW: bad marker",
         [&] { return GetFormatNameProcExW(0, 0, 0, 0, 0, 1, &badMarker, recordingFill, 1); }},
        {"ExW: null fill",
         [&] { return GetFormatNameProcExW(0, 0, 0, 0, 0, 1, &valid, nullptr, 1); }},
        {"ExW: wide 0",
         [&] { return GetFormatNameProcExW(0, 0, 0, 0, 0, 1, &valid, recordingFill, 0); }},
        {"ExW: wide 2",
         [&] { return GetFormatNameProcExW(0, 0, 0, 0, 0, 1, &valid, recordingFill, 2); }},
    };
    fillSeen = FillSeen{};
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), VEKT_ERR_INVALID) << c.name;
    }
    // One check after the loop is enough, since the counter was reset before it and a single stray
    // call would leave it above zero.
    EXPECT_EQ(fillSeen.calls, 0);
}

// Global for the same reason as fillSeen: the fill has no other way to learn which list to use.
// Set it before the call.
TagList reentryList = nullptr;

// A fill that uses the library itself: adds a tag to reentryList.
int32_t VEK_CALL reenteringFill(const uint32_t*, VekTagValue, uint32_t*) {
    // Returns the status of the add. On success that is 0, so the format function returns its
    // count, and a failed add would surface as a negative result.
    return VektTagListAdd(reentryList, VektTagCreate(TAG_FORMAT_1685, VEKT_TYPE_LONG, 0));
}

TEST(FormatName, FillMayCallTheLibrary) {
    OwnedList list;
    reentryList = list.handle;
    const FormatDescription description = validDescription();
    // Would hang if the library held a plain lock during the fill that its tag and list calls also
    // need. Each of the two calls adds one tag, hence the count of 2.
    EXPECT_EQ(VektFormatName(0, 0, 0, 0, 0, 1, &description, reenteringFill), 1);
    EXPECT_EQ(GetFormatNameProcExW(0, 0, 0, 0, 0, 1, &description, reenteringFill, 1), 1);
    EXPECT_EQ(VektTagListCount(list.handle), 2);
}

// ---- The test switch ----

// Everything the switch tests call into: a list with a numeric and a wide tag, spare lists
// and tags made before the switch is armed, and the outputs of the calls.
struct Bench {
    OwnedList list;
    Tag number = nullptr;
    Tag text = nullptr;
    std::vector<TagList> spareLists;
    std::vector<Tag> spareTags;
    FormatDescription description = validDescription();
    // outputs
    uint32_t word = 0;
    VekTagValue value = 0;
    uint32_t buffer[2] = {};
    TagList newList = nullptr;
    uint16_t formats = 0;
    // Fifteen words, the number that recordingFill writes.
    uint32_t record[15] = {};

    Bench() {
        number = list.add(1, VEKT_TYPE_LONG);
        text = list.add(2, VEKT_TYPE_WIDE);
        const uint32_t words[] = {10, 20};
        EXPECT_EQ(VektTagSetData(number, 0, VEKT_TYPE_LONG, 2, words), 0);
        EXPECT_EQ(VektTagSetData(text, 0, VEKT_TYPE_WIDE, 2, wide("ok").data()), 0);
        // Four of each are enough for the longest run. With ListAdd armed, one add succeeds, one
        // fails and two more succeed, and each uses up a tag.
        for (int i = 0; i < 4; ++i) {
            TagList spare = nullptr;
            EXPECT_EQ(VektTagListCreate(&spare), 0);
            spareLists.push_back(spare);
            spareTags.push_back(VektTagCreate(50, VEKT_TYPE_SHORT, 0));
        }
        fillSeen = FillSeen{};
    }
    ~Bench() {
        // Has to come first: a switch still armed could otherwise fire on the cleanup calls below.
        VektTestFailCall(0, 0, 0);
        for (Tag tag : spareTags) {
            // The spare tags are in no list, so nothing else would free them. The list takes them
            // over and is destroyed after this body.
            EXPECT_EQ(VektTagListAdd(list.handle, tag), 0);
        }
        for (TagList spare : spareLists) {
            EXPECT_EQ(VektTagListDestroy(spare), 0);
        }
    }
    // Everything a failing call could have changed. Take it while the switch is disarmed.
    std::vector<uintptr_t> snapshot() const {
        std::vector<uintptr_t> s = {word,
                                    value,
                                    buffer[0],
                                    buffer[1],
                                    address(newList),
                                    formats,
                                    record[0],
                                    uintptr_t(fillSeen.calls)};
        // These reads go through switched functions themselves. While one of them is armed, taking
        // the snapshot would trip the switch.
        s.push_back(valueOf(number));
        s.push_back(flagsOf(number));
        s.push_back(countOf(number));
        s.push_back(elementsOf<uint32_t>(number, VEKT_TYPE_LONG, 0, 2)[0]);
        s.push_back(countOf(text));
        s.push_back(uintptr_t(VektTagListCount(list.handle)));
        // spareTags is left out because it shrinks even when ListAdd fails, as the tag is then
        // destroyed.
        s.push_back(spareLists.size());
        return s;
    }
    void resetOutputs() {
        // Non-zero values, so that a failing call that clears its output is noticed too. The
        // handle value is a mere marker and is not passed to the library.
        word = 0x5EED;
        value = 0x5EED;
        buffer[0] = buffer[1] = 0x5EED;
        newList = reinterpret_cast<TagList>(uintptr_t{0x5EED});
        record[0] = 0x5EED;
    }
};

// One row per function that the switch can fail. returnsHandle selects how failure looks: null for
// handles, the armed status for the others.
struct SwitchedFunction {
    const char* name;
    uint32_t id;
    bool returnsHandle;
    std::function<intptr_t(Bench&)> run; // a status, or a handle as a number
};

// The switch tests run these rows several times on one Bench, so a row must succeed again after
// itself and after the others. Rows that use something up take it from the spares, and others
// refill them.
const SwitchedFunction kSwitched[] = {
    {"TagCreate", VEKT_ORD_TAG_CREATE, true,
     [](Bench& b) {
         Tag tag = VektTagCreate(60, VEKT_TYPE_LONG, 0);
         if (tag) {
             b.spareTags.push_back(tag); // added to the list at the end
         }
         return reinterpret_cast<intptr_t>(tag);
     }},
    {"TagGetFlags", VEKT_ORD_TAG_GET_FLAGS, false,
     [](Bench& b) { return intptr_t{VektTagGetFlags(b.number, &b.word)}; }},
    {"TagGetCount", VEKT_ORD_TAG_GET_COUNT, false,
     [](Bench& b) { return intptr_t{VektTagGetCount(b.number, &b.word)}; }},
    {"TagGetData", VEKT_ORD_TAG_GET_DATA, false,
     [](Bench& b) { return intptr_t{VektTagGetData(b.number, 0, VEKT_TYPE_LONG, 2, b.buffer)}; }},
    {"TagGetValue", VEKT_ORD_TAG_GET_VALUE, false,
     [](Bench& b) { return intptr_t{VektTagGetValue(b.number, &b.value)}; }},
    {"TagSetFlags", VEKT_ORD_TAG_SET_FLAGS, false,
     [](Bench& b) { return intptr_t{VektTagSetFlags(b.number, 0x100)}; }},
    {"TagSetData", VEKT_ORD_TAG_SET_DATA, false,
     [](Bench& b) {
         // Three words over the stored two, with other values: a store that went ahead would
         // change both the count and the first element in the snapshot.
         const uint32_t words[] = {30, 40, 50};
         return intptr_t{VektTagSetData(b.number, 0, VEKT_TYPE_LONG, 3, words)};
     }},
    {"TagSetValue", VEKT_ORD_TAG_SET_VALUE, false,
     [](Bench& b) { return intptr_t{VektTagSetValue(b.number, 77)}; }},
    {"ListCreate", VEKT_ORD_LIST_CREATE, false,
     [](Bench& b) {
         const int32_t status = VektTagListCreate(&b.newList);
         if (status == 0) {
             b.spareLists.push_back(b.newList); // destroyed at the end
         }
         return intptr_t{status};
     }},
    {"ListDestroy", VEKT_ORD_LIST_DESTROY, false,
     [](Bench& b) {
         // After a failed destroy the list stays in spareLists, because it is still alive and the
         // Bench has to free it.
         TagList spare = b.spareLists.front();
         const int32_t status = VektTagListDestroy(spare);
         if (status == 0) {
             b.spareLists.erase(b.spareLists.begin());
         }
         return intptr_t{status};
     }},
    {"ListFind", VEKT_ORD_LIST_FIND, true,
     [](Bench& b) { return reinterpret_cast<intptr_t>(VektTagListFind(b.list.handle, 2)); }},
    {"ListAdd", VEKT_ORD_LIST_ADD, false,
     [](Bench& b) {
         // Added or, when the call fails, destroyed: the tag is not the caller's any more.
         const int32_t status = VektTagListAdd(b.list.handle, b.spareTags.front());
         b.spareTags.erase(b.spareTags.begin());
         return intptr_t{status};
     }},
    {"ListCount", VEKT_ORD_LIST_COUNT, false,
     [](Bench& b) { return intptr_t{VektTagListCount(b.list.handle)}; }},
    {"ListAt", VEKT_ORD_LIST_AT, true,
     [](Bench& b) { return reinterpret_cast<intptr_t>(VektTagListAt(b.list.handle, 1)); }},
    {"FormatCount", VEKT_ORD_FORMAT_COUNT, false,
     [](Bench& b) { return intptr_t{VektFormatCount(0, 0, &b.formats, 1, &b.description)}; }},
    {"FormatName", VEKT_ORD_FORMAT_NAME, false,
     [](Bench& b) {
         return intptr_t{
             VektFormatName(0, 0, address(b.record), 0, 0, 1, &b.description, recordingFill)};
     }},
    {"UnicodeGetCount", VEKT_FN_UNICODE_GET_COUNT, false,
     [](Bench& b) { return intptr_t{VektTagUnicodeGetCount(b.text, &b.word)}; }},
    {"FormatNameExW", VEKT_FN_FORMAT_NAME_EX_W, false,
     [](Bench& b) {
         return intptr_t{GetFormatNameProcExW(0, 0, address(b.record), 0, 0, 1, &b.description,
                                              recordingFill, 1)};
     }},
};

void expectSucceeds(const SwitchedFunction& f, Bench& b) {
    const intptr_t result = f.run(b);
    if (f.returnsHandle) {
        EXPECT_NE(result, 0) << f.name;
    } else {
        // Not compared with 0, since ListCount and the format functions return a count on success.
        EXPECT_GE(result, 0) << f.name;
    }
}

void expectFails(const SwitchedFunction& f, Bench& b) {
    EXPECT_EQ(f.run(b), f.returnsHandle ? 0 : intptr_t{kFail}) << f.name;
}

TEST(TestSwitch, FiresOnTheNthCallOfItsFunctionOnlyThenDisarms) {
    for (const auto& armed : kSwitched) {
        SCOPED_TRACE(armed.name);
        Bench bench;
        // Armed after the Bench is built, so the two calls counted are the ones made below and not
        // those of the constructor.
        VektTestFailCall(armed.id, 2, kFail);
        for (int round = 0; round < 2; ++round) {
            // Runs every other function once per round. If the switch counted calls regardless of
            // function, it would fire in here.
            for (const auto& other : kSwitched) {
                if (other.id != armed.id) {
                    expectSucceeds(other, bench);
                }
            }
            // The first call of the armed function, which must pass. Round 1 leaves it out, so its
            // second call is the one after the loop.
            if (round == 0) {
                expectSucceeds(armed, bench);
            }
        }
        expectFails(armed, bench);
        // The switch fires once. Both later calls succeed without it being armed again.
        expectSucceeds(armed, bench);
        expectSucceeds(armed, bench);
    }
}

TEST(TestSwitch, AFailingCallChangesNothing) {
    for (const auto& armed : kSwitched) {
        SCOPED_TRACE(armed.name);
        Bench bench;
        bench.resetOutputs();
        // Taken before arming and again after the failure has disarmed the switch, so the reads
        // inside the snapshot do not trip it.
        const std::vector<uintptr_t> before = bench.snapshot();
        VektTestFailCall(armed.id, 1, kFail);
        expectFails(armed, bench);
        EXPECT_EQ(bench.snapshot(), before);
    }
}

const SwitchedFunction& switched(uint32_t id) {
    for (const auto& f : kSwitched) {
        if (f.id == id) {
            return f;
        }
    }
    // An id without a row is a mistake in the test itself. The exception fails the test, where a
    // returned reference would have nothing to refer to.
    throw std::logic_error("not in kSwitched");
}

TEST(TestSwitch, ArmingReplacesAndZeroCancels) {
    Bench bench;
    const SwitchedFunction& count = switched(VEKT_ORD_LIST_COUNT);
    const SwitchedFunction& find = switched(VEKT_ORD_LIST_FIND);

    VektTestFailCall(count.id, 1, kFail);
    // Arming for a second function drops the first: the next count would have failed under the
    // earlier setting but succeeds, and the find fails.
    VektTestFailCall(find.id, 1, kFail);
    expectSucceeds(count, bench);
    expectFails(find, bench);

    VektTestFailCall(count.id, 1, kFail);
    // A zero call number takes back the arming just above, whatever status is passed with it.
    VektTestFailCall(count.id, 0, kFail);
    expectSucceeds(count, bench);
}

TEST(TestSwitch, CountsCallsFromEveryThreadOnce) {
    Bench bench;
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 200;
    // Four threads make 800 calls together and the 400th is to fail, so there are calls from
    // running threads on both sides of it.
    VektTestFailCall(VEKT_ORD_LIST_COUNT, kThreads * kCallsEach / 2, kFail);
    // Atomic because a failure may be seen on any of the threads. It is compared only after the
    // joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCallsEach; ++i) {
                if (VektTagListCount(bench.list.handle) == kFail) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Exactly one: a count that lost updates could miss the 400th call, and one read by two
    // threads at once could fail both.
    EXPECT_EQ(failures.load(), 1);
}

} // namespace
