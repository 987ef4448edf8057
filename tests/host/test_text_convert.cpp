// test_text_convert.cpp - UTF-16 / code page conversions and the name-taking slot calls that
// hand a name to a table in the width it expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/name_calls.h"
#include "host/text_convert.h"
#include "host/vek_exception.h"
#include "platform.h"
#include "test_support.h"

using vektest::Wide;

namespace {

// The accented letters come back equal only if the active code page has a form for both; a
// character without one would return as the default character and break the comparison. The empty
// string still has to give a non-null block in both directions, and both kinds of block are
// released through FreeConverted.
TEST(TextConvert, RoundTripsThroughTheCodePage) {
    for (const char* utf8 : {"", "plain.pda", "caf\xC3\xA9 \xC3\xBC"}) {
        const auto wide = Wide(utf8);
        char* ansi = WideToAnsi(wide.c_str());
        ASSERT_NE(ansi, nullptr);
        VekWChar* back = AnsiToWide(ansi);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(WideString(back), wide) << utf8;
        EXPECT_EQ(FreeConverted(ansi), 0);
        EXPECT_EQ(FreeConverted(back), 0);
    }
}

TEST(TextConvert, CharactersWithoutACodePageFormBecomeTheDefaultCharacter) {
    const VekWChar lone[] = {'a', 0xD800, 'b', 0}; // an unpaired surrogate has no form anywhere
    EXPECT_EQ(ToNarrowString(lone), "a?b");
}

TEST(TextConvert, StringFormsStopAtTheFirstNul) {
    WideString withNul = Wide("name");
    withNul.push_back(0);
    withNul += Wide("tail");
    EXPECT_EQ(ToNarrowString(withNul), "name");
    // The explicit length 7 is what gets the NUL into the string: built from the literal alone, it
    // would already end at "abc" and the conversion would have nothing to cut.
    EXPECT_EQ(ToWideString(std::string("abc\0def", 7)), Wide("abc"));
}

// The failure is armed again before each conversion. The pointer forms report it as null, the
// string forms by throwing VekException.
TEST(TextConvert, ExhaustedMemoryIsReportedNotReadThrough) {
    plat::TestFailAllocation(1);
    EXPECT_EQ(WideToAnsi(Wide("x").c_str()), nullptr);
    plat::TestFailAllocation(1);
    EXPECT_EQ(AnsiToWide("x"), nullptr);
    // A text beyond ASCII goes through the code page's conversion and its block; an ASCII one
    // needs neither.
    plat::TestFailAllocation(1);
    try {
        ToWideString("caf\xC3\xA9");
        // Reached only when the call returns normally; without this line a missing exception would
        // pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const VekException& e) {
        EXPECT_EQ(e.code, ERR_NO_MEMORY);
    }
    plat::TestFailAllocation(1);
    // The armed failure is still pending here, because an ASCII text makes no such allocation; the
    // reset below keeps it from hitting a later test.
    EXPECT_EQ(ToWideString("x"), Wide("x"));
    plat::TestFailAllocation(0);
}

// A table whose name-taking slots record what they were given.
struct Recorded {
    std::string narrow;
    const void* pointer = nullptr;
    uint32_t args[4] = {};
    int calls = 0;
};
// Global because the table's slots are plain functions with no context argument; each test that
// reads it clears it first.
Recorded g_seen;

int32_t VEK_CALL RecordOpen(const void* name, uint32_t a2, uint32_t a3, VekTagValue a4,
                            uint32_t a5) {
    g_seen.pointer = name;
    // Copies the characters, since a converted name need not outlive the call. It reads bytes up
    // to the first zero, so it is meaningful only for a code page name; the version 4 test
    // compares the pointer instead.
    g_seen.narrow = static_cast<const char*>(name);
    g_seen.args[0] = a2;
    g_seen.args[1] = a3;
    g_seen.args[2] = static_cast<uint32_t>(a4);
    g_seen.args[3] = a5;
    ++g_seen.calls;
    return 42;
}
int32_t VEK_CALL RecordOpenURL(const void* name, uint32_t a2, uint32_t a3, const void* base,
                               uint32_t mode) {
    // The base pointer ends up in args[2] and the mode in args[3].
    return RecordOpen(name, a2, a3, reinterpret_cast<VekTagValue>(base), mode);
}
int32_t VEK_CALL RecordDelete(const void* name, uint32_t a2) {
    return RecordOpen(name, a2, 0, 0, 0);
}

IOFns RecordingTable(uint16_t version) {
    // Zeroes the slots not set below, so a call routed to any of them would go through a null
    // pointer.
    IOFns t{};
    t.Version = version;
    t.Open = RecordOpen;
    t.OpenURL = RecordOpenURL;
    t.Delete = RecordDelete;
    return t;
}

TEST(NameCalls, AVersion4TableGetsTheWideNameItself) {
    const IOFns t = RecordingTable(4);
    // Kept in a variable so that its address can be compared after the call.
    const auto name = Wide("doc.pda");
    g_seen = {};
    EXPECT_EQ(IoCallOpenURL(&t, name.c_str(), 1, 2, reinterpret_cast<const void*>(3), 4), 42);
    EXPECT_EQ(g_seen.pointer, name.c_str());
    EXPECT_EQ(g_seen.args[0], 1u);
    EXPECT_EQ(g_seen.args[2], 3u);
    EXPECT_EQ(g_seen.args[3], 4u);
}

TEST(NameCalls, OtherVersionsGetTheNameInTheCodePage) {
    // 5 is included to show that the wide form goes with version 4 exactly, not with 4 and above.
    for (uint16_t version : {3, 0, 5}) {
        const IOFns t = RecordingTable(version);
        g_seen = {};
        EXPECT_EQ(IoCallOpen(&t, Wide("doc.pda").c_str(), 7, 8, 9, 10), 42);
        EXPECT_EQ(g_seen.narrow, "doc.pda") << version;
        EXPECT_EQ(g_seen.args[3], 10u);
        EXPECT_EQ(IoCallDelete(&t, Wide("gone.pda").c_str(), 5), 42);
        EXPECT_EQ(g_seen.narrow, "gone.pda");
        EXPECT_EQ(g_seen.args[0], 5u);
    }
}

TEST(NameCalls, ANameThatCannotBeConvertedMakesNoCall) {
    const IOFns t = RecordingTable(3);
    g_seen = {};
    plat::TestFailAllocation(1);
    EXPECT_EQ(IoCallOpenURL(&t, Wide("doc.pda").c_str(), 0, 0, nullptr, 0), ERR_NO_MEMORY);
    plat::TestFailAllocation(0);
    // RecordOpen would have counted the call and returned 42, so a count of 0 shows that the
    // failure was reported before the slot was reached.
    EXPECT_EQ(g_seen.calls, 0);
}

} // namespace
