// test_text_memory.cpp - the platform layer's text conversion through the ANSI code page, its
// local and global memory with the allocation fault hook, and the per-thread last error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace {

using namespace plat;
using vektest::Wide;
using vektest::WString;

// Checks conversions, allocators and the error slot by their results alone. The conversion tests
// mostly go through two helpers that call a converter twice, first for the size and then to fill a
// buffer of exactly that size, so passes that disagree show up as a failure. Error checks set the
// last error to 0 before the call under test, so a code left by an earlier call cannot satisfy
// them. Both allocators count down on one hook, so the tests that arm it share a fixture that
// disarms it.
constexpr uint32_t kInsufficientBuffer = 122;

// A count of -1 takes the text with its terminator, so the result then ends in a NUL; a positive
// count converts just that many units. Failure gives a marker text rather than an empty string, so
// a caller's comparison shows what went wrong.
std::string ToAnsi(const WString& text, int count) {
    const int bytes = WideToAnsiCodePage(text.c_str(), count, nullptr, 0);
    if (bytes <= 0) {
        return "<failed>";
    }
    // The filler makes a byte that was counted but never written stand out in the comparison.
    std::string out(static_cast<size_t>(bytes), '\x7F');
    EXPECT_EQ(WideToAnsiCodePage(text.c_str(), count, &out[0], bytes), bytes);
    return out;
}

// Counts are bytes on the way in and wide units on the way out; they differ once a character takes
// several bytes.
WString FromAnsi(const std::string& text, int count) {
    const int units = AnsiCodePageToWide(text.c_str(), count, nullptr, 0);
    if (units <= 0) {
        return Wide("<failed>");
    }
    WString out(static_cast<size_t>(units), 0x7F);
    EXPECT_EQ(AnsiCodePageToWide(text.c_str(), count, &out[0], units), units);
    return out;
}

// "Größe é": characters beyond ASCII that every Western ANSI code page and UTF-8 can hold.
const WString kWestern = Wide("Gr\xC3\xB6\xC3\x9F"
                              "e \xC3\xA9");

TEST(TextConversion, AsciiIsTheSameBytesAndTheTerminatorCountsOnlyWhenAskedFor) {
    const WString wide = Wide("plain text");
    // The explicit 11 keeps the NUL after the 10 characters in the expected string.
    EXPECT_EQ(ToAnsi(wide, -1), std::string("plain text", 11));
    EXPECT_EQ(ToAnsi(wide, 5), "plain");
    EXPECT_EQ(FromAnsi("plain text", -1), WString(wide.c_str(), 11));
    EXPECT_EQ(FromAnsi("plain text", 5), Wide("plain"));
}

TEST(TextConversion, NonAsciiTextSurvivesTheRoundTrip) {
    for (const int count : {-1, static_cast<int>(kWestern.size())}) {
        SCOPED_TRACE(count);
        const std::string ansi = ToAnsi(kWestern, count);
        ASSERT_NE(ansi, "<failed>");
        // The size is passed rather than -1, which would pull in the string's own NUL and make the
        // second case one unit too long.
        const WString back = FromAnsi(ansi, static_cast<int>(ansi.size()));
        EXPECT_EQ(back, count < 0 ? WString(kWestern.c_str(), kWestern.size() + 1) : kWestern);
    }
}

TEST(TextConversion, ATooSmallBufferFailsWithInsufficientBuffer) {
    // The count includes the terminator, so bytes - 1 is short by one byte only, and the call must
    // still fail rather than cut the text.
    const int bytes = WideToAnsiCodePage(kWestern.c_str(), -1, nullptr, 0);
    ASSERT_GT(bytes, 0);
    std::vector<char> narrow(static_cast<size_t>(bytes));
    SetLastErrorCode(0);
    EXPECT_EQ(WideToAnsiCodePage(kWestern.c_str(), -1, narrow.data(), bytes - 1), 0);
    EXPECT_EQ(LastError(), kInsufficientBuffer);

    ASSERT_EQ(WideToAnsiCodePage(kWestern.c_str(), -1, narrow.data(), bytes), bytes);
    const int units = AnsiCodePageToWide(narrow.data(), -1, nullptr, 0);
    // Seven characters of one unit each plus the terminator make 8, so the short buffer below has
    // 7.
    ASSERT_EQ(units, static_cast<int>(kWestern.size()) + 1);
    std::vector<VekWChar> wide(static_cast<size_t>(units));
    SetLastErrorCode(0);
    EXPECT_EQ(AnsiCodePageToWide(narrow.data(), -1, wide.data(), units - 1), 0);
    EXPECT_EQ(LastError(), kInsufficientBuffer);
}

// Each lone half gives its own '?'. In the last case the high half ends the text, with no unit
// after it to pair with.
TEST(TextConversion, UnpairedSurrogatesBecomeTheDefaultCharacter) {
    const struct {
        WString wide;
        const char* ansi;
    } cases[] = {
        {WString{u'a', 0xD800, u'b'}, "a?b"},
        {WString{u'a', 0xDC00, u'b'}, "a?b"},
        {WString{u'a', 0xDC00, 0xD800}, "a??"},
        {WString{u'a', 0xD800}, "a?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToAnsi(c.wide, static_cast<int>(c.wide.size())), c.ansi);
    }
}

TEST(TextConversion, BadArgumentsAreInvalidParameters) {
    char narrow[4];
    VekWChar wide[4];
    const VekWChar text[] = {u'a', 0};
    SetLastErrorCode(0);
    // A count of 0 is an error, not an empty conversion.
    EXPECT_EQ(WideToAnsiCodePage(text, 0, narrow, 4), 0);
    EXPECT_EQ(LastError(), err::kInvalidParameter);
    SetLastErrorCode(0);
    // A null output is accepted only with size 0, as a size query.
    EXPECT_EQ(WideToAnsiCodePage(text, -1, nullptr, 4), 0);
    EXPECT_EQ(LastError(), err::kInvalidParameter);
    SetLastErrorCode(0);
    EXPECT_EQ(AnsiCodePageToWide(nullptr, -1, wide, 4), 0);
    EXPECT_EQ(LastError(), err::kInvalidParameter);
}

class AllocationHook : public ::testing::Test {
  protected:
    void TearDown() override { TestFailAllocation(0); }
};

TEST_F(AllocationHook, TheNthAllocationFailsOnceWithNotEnoughMemory) {
    // Local, global, local: the second local request is the third allocation and the one to fail.
    TestFailAllocation(3);
    void* first = LocalAllocate(16, false);
    void* second = GlobalTextAllocate(16);
    SetLastErrorCode(0);
    void* third = LocalAllocate(16, true);
    EXPECT_EQ(LastError(), err::kNotEnoughMemory);
    void* fourth = GlobalTextAllocate(16);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr) << "the hook disarms once it has fired";
    LocalRelease(first);
    GlobalTextRelease(second);
    GlobalTextRelease(fourth);

    TestFailAllocation(1);
    SetLastErrorCode(0);
    EXPECT_EQ(GlobalTextAllocate(8), nullptr);
    EXPECT_EQ(LastError(), err::kNotEnoughMemory);
}

TEST_F(AllocationHook, ZeroDisarms) {
    TestFailAllocation(1);
    TestFailAllocation(0);
    void* block = LocalAllocate(8, false);
    EXPECT_NE(block, nullptr);
    LocalRelease(block);
}

TEST_F(AllocationHook, ExactlyOneOfManyConcurrentAllocationsFails) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    // 8 * 200 / 2 = 800 puts the failure midway through the 1600 allocations.
    TestFailAllocation(kThreads * kEach / 2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < kEach; ++i) {
                // The parity of i + t alternates the allocators within a thread, and the same test
                // below picks the matching release.
                void* block = (i + t) % 2 == 0 ? LocalAllocate(32, false) : GlobalTextAllocate(32);
                if (block == nullptr) {
                    ++failures;
                } else if ((i + t) % 2 == 0) {
                    LocalRelease(block);
                } else {
                    GlobalTextRelease(block);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Zero would mean the count was stepped over, more than one that several threads saw it as
    // theirs.
    EXPECT_EQ(failures.load(), 1);
}

TEST(Memory, BlocksAreUsableToTheirSizeAndZeroFilledWhenAsked) {
    constexpr size_t kSize = 4096;
    auto* zeroed = static_cast<unsigned char*>(LocalAllocate(kSize, true));
    ASSERT_NE(zeroed, nullptr);
    size_t nonZero = 0;
    for (size_t i = 0; i < kSize; ++i) {
        nonZero += zeroed[i] != 0;
    }
    EXPECT_EQ(nonZero, 0u);
    LocalRelease(zeroed);

    auto* text = static_cast<char*>(GlobalTextAllocate(kSize));
    ASSERT_NE(text, nullptr);
    std::memset(text, 'x', kSize);
    GlobalTextRelease(text);
    LocalRelease(nullptr);
    GlobalTextRelease(nullptr);
}

// Both threads hold their codes while the other sets its own; nothing else runs in between
// (starting and joining a thread may set the last error of the thread doing it).
TEST(LastErrorCode, EachThreadHasItsOwn) {
    // At 0 the first thread sets its code, at 1 the second, and at 2 both read. With a shared slot
    // both would see 5, the later code.
    std::atomic<int> step{0};
    uint32_t seen[2] = {};
    auto run = [&step, &seen](int self, uint32_t code) {
        while (step.load() != self) {
        }
        SetLastErrorCode(code);
        ++step;
        while (step.load() != 2) {
        }
        seen[self] = LastError();
    };
    std::thread first(run, 0, 77u);
    std::thread second(run, 1, 5u);
    first.join();
    second.join();
    EXPECT_EQ(seen[0], 77u);
    EXPECT_EQ(seen[1], 5u);
}

} // namespace
