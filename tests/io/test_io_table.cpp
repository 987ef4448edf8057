// test_io_table.cpp - the document's I/O table: the defaults handed out wide and narrow, and
// what a caller's table does to them.
#include <gtest/gtest.h>

#include <cstring>

#include "vekpda.h"

namespace {

// Covers which table of I/O functions a document returns, before and after a caller sets one. The
// fixture makes a fresh document for each test and frees it afterwards, so a table stored by one
// test cannot reach the next. The tests fetch the table through the two getters and compare the
// function slots, with version, reserved words and context looked at separately.
class IoTable : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(VekPdaNew2(&document_, nullptr), 0); }
    void TearDown() override { VekPdaFree(document_); }
    PdaDocument* document_ = nullptr;
};

// Version, Reserved and Context are left out of the comparison, so a true result says nothing
// about them.
bool SameSlots(const IOFns& a, const IOFns& b) {
    return a.Open == b.Open && a.Delete == b.Delete && a.OpenURL == b.OpenURL &&
           a.Close == b.Close && a.Write == b.Write && a.Read == b.Read && a.Seek == b.Seek;
}

TEST_F(IoTable, NewDocumentHandsOutNarrowDefaultsAndWideDefaults) {
    IOFns narrow, wide;
    // The fill exposes fields the getter does not write: a skipped Reserved word would read
    // 0xABABABAB instead of 0.
    std::memset(&narrow, 0xAB, sizeof narrow);
    std::memset(&wide, 0xAB, sizeof wide);
    EXPECT_EQ(VekPdaGetIOFns(document_, &narrow), 0);
    EXPECT_EQ(VekPdaGetIOFnsW(document_, &wide), 0);

    uint32_t firstWord;
    std::memcpy(&firstWord, &narrow, sizeof firstWord);
    EXPECT_EQ(firstWord, 3u);
    std::memcpy(&firstWord, &wide, sizeof firstWord);
    EXPECT_EQ(firstWord, 4u);
    for (const IOFns* t : {&narrow, &wide}) {
        for (uint32_t word : t->Reserved) {
            EXPECT_EQ(word, 0u);
        }
        EXPECT_EQ(t->Context, 0u);
        EXPECT_NE(t->Open, nullptr);
        EXPECT_NE(t->Seek, nullptr);
    }
    // The narrow table has its own openers and shares the stream functions.
    EXPECT_NE(narrow.Open, wide.Open);
    EXPECT_NE(narrow.OpenURL, wide.OpenURL);
    EXPECT_NE(narrow.Delete, wide.Delete);
    EXPECT_EQ(narrow.Close, wide.Close);
    EXPECT_EQ(narrow.Read, wide.Read);
    EXPECT_EQ(narrow.Write, wide.Write);
    EXPECT_EQ(narrow.Seek, wide.Seek);
}

TEST_F(IoTable, ACopyOfTheWideDefaultsSetBackIsHandedOutAsStored) {
    IOFns wide, out;
    VekPdaGetIOFnsW(document_, &wide);
    EXPECT_EQ(VekPdaSetIOFns(document_, &wide), 0);
    VekPdaGetIOFns(document_, &out);
    EXPECT_EQ(out.Version, 4);
    EXPECT_TRUE(SameSlots(out, wide));
}

TEST_F(IoTable, ACallerTableIsStoredUncheckedWithItsContext) {
    IOFns mine{};
    mine.Version = 7;
    // No function lives at this address. It is only stored and compared, so nothing in this test
    // may read through the table.
    mine.Read = reinterpret_cast<decltype(mine.Read)>(0x100);
    mine.Reserved[2] = 0x55;
    mine.Context = 0xC0FFEE;
    EXPECT_EQ(VekPdaSetIOFns(document_, &mine), 0);
    IOFns viaNarrow, viaWide;
    VekPdaGetIOFns(document_, &viaNarrow);
    VekPdaGetIOFnsW(document_, &viaWide);
    for (const IOFns* t : {&viaNarrow, &viaWide}) {
        EXPECT_EQ(t->Version, 7);
        EXPECT_TRUE(SameSlots(*t, mine));
        EXPECT_EQ(t->Reserved[2], 0x55u);
        EXPECT_EQ(t->Context, 0xC0FFEEu);
    }
}

TEST_F(IoTable, NarrowDefaultsSetBackStayNarrow) {
    IOFns narrow, out;
    VekPdaGetIOFns(document_, &narrow);
    VekPdaSetIOFns(document_, &narrow);
    // The wide getter returns version 3 here, so it does not convert a table that was set.
    VekPdaGetIOFnsW(document_, &out);
    EXPECT_EQ(out.Version, 3);
    EXPECT_TRUE(SameSlots(out, narrow));
}

} // namespace
