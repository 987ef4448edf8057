// test_documents.cpp - document handles: the open tags of a new document, every failure path of
// creation, and what release destroys.
#include <gtest/gtest.h>

#include "deroridu.h"
#include "platform.h"
#include "vekpda.h"

namespace {

struct TagExpectation {
    uint32_t number;
    bool hasValue;
    VekTagValue value;
};

TEST(NewDocument, HoldsTheFiveOpenTagsInOrderWithTheirDefaults) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew(&document), 0);
    ASSERT_NE(document, nullptr);
    TagList tags = VekPdaDocTags(document);
    const TagExpectation expected[] = {
        {TAG_FILE_NAME, false, 0},
        {TAG_OPEN_MODE, true, 0x20000},
        {TAG_SIGNATURE, true, ('V' << 24) | ('E' << 16) | ('K' << 8) | 'V'},
        {TAG_BASE_LOCATION, true, 0},
        {TAG_OPEN_FLAGS, true, 0x10002},
    };
    ASSERT_EQ(VektTagListCount(tags), 5);
    for (int i = 0; i < 5; ++i) {
        Tag tag = VektTagListAt(tags, i);
        VekTagValue value = 12345;
        ASSERT_EQ(VektTagGetValue(tag, &value), 0);
        EXPECT_EQ(VektTagListFind(tags, expected[i].number), tag) << "position " << i;
        EXPECT_EQ(value, expected[i].value) << "tag " << expected[i].number;
        uint32_t flags = 0;
        ASSERT_EQ(VektTagGetFlags(tag, &flags), 0);
        // A value set by the driver marks the tag as changed; the file name stays untouched.
        EXPECT_EQ((flags & VEKT_FLAG_CHANGED) != 0, expected[i].hasValue) << expected[i].number;
    }
    EXPECT_EQ(VekPdaError(document), 0);
    EXPECT_EQ(VekPdaDocClose(document), 0);
    EXPECT_EQ(VekPdaError(document), 0);
    EXPECT_EQ(VekPdaFree(document), 0);
}

// Every host call VekPdaNew makes, failed in turn: the host's status comes back unchanged and
// nothing is stored through the out-pointer.
struct HostFailure {
    const char* name;
    uint32_t function;
    uint32_t nth;
};

class NewDocumentHostFailure : public ::testing::TestWithParam<HostFailure> {};

TEST_P(NewDocumentHostFailure, ReturnsTheHostStatusAndLeavesNothing) {
    const HostFailure& c = GetParam();
    const int32_t status = -77;
    VektTestFailCall(c.function, c.nth, status);
    PdaDocument* document = reinterpret_cast<PdaDocument*>(0x1234);
    EXPECT_EQ(VekPdaNew(&document), status);
    EXPECT_EQ(document, reinterpret_cast<PdaDocument*>(0x1234));
    VektTestFailCall(c.function, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, NewDocumentHostFailure,
                         ::testing::Values(HostFailure{"CreateList", VEKT_ORD_LIST_CREATE, 1},
                                           HostFailure{"AddFirstTag", VEKT_ORD_LIST_ADD, 1},
                                           HostFailure{"AddThirdTag", VEKT_ORD_LIST_ADD, 3},
                                           HostFailure{"AddFifthTag", VEKT_ORD_LIST_ADD, 5}),
                         [](const ::testing::TestParamInfo<HostFailure>& info) {
                             return info.param.name;
                         });

// The record (first allocation) or the page description block (second) cannot be had.
class DocumentAllocationFailure : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DocumentAllocationFailure, New2ReportsNoMemoryAndLeavesTheListAlone) {
    TagList list = nullptr;
    ASSERT_EQ(VektTagListCreate(&list), 0);
    ASSERT_EQ(VektTagListAdd(list, VektTagCreate(TAG_FILE_NAME, VEKT_TYPE_ASCII, 0)), 0);
    PdaDocument* document = nullptr;
    plat::TestFailAllocation(GetParam());
    EXPECT_EQ(VekPdaNew2(&document, list), ERR_NO_MEMORY);
    plat::TestFailAllocation(0);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(VektTagListCount(list), 1);
    EXPECT_EQ(VektTagListDestroy(list), 0);
}

TEST_P(DocumentAllocationFailure, NewReportsNoMemoryAndDestroysItsList) {
    PdaDocument* document = nullptr;
    plat::TestFailAllocation(GetParam());
    EXPECT_EQ(VekPdaNew(&document), ERR_NO_MEMORY);
    plat::TestFailAllocation(0);
    EXPECT_EQ(document, nullptr); // the list it made is gone: the leak checker watches this
}

INSTANTIATE_TEST_SUITE_P(Allocation, DocumentAllocationFailure, ::testing::Values(1u, 2u));

TEST(FreeDocument, KeepsAHostListAndDestroysItsOwn) {
    TagList list = nullptr;
    ASSERT_EQ(VektTagListCreate(&list), 0);
    ASSERT_EQ(VektTagListAdd(list, VektTagCreate(TAG_FILE_NAME, VEKT_TYPE_ASCII, 0)), 0);
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, list), 0);
    EXPECT_EQ(VekPdaDocTags(document), list);
    EXPECT_EQ(VekPdaFree(document), 0);
    // The host's list survives the document and can be used again.
    EXPECT_EQ(VektTagListCount(list), 1);
    ASSERT_EQ(VekPdaNew2(&document, list), 0);
    EXPECT_EQ(VekPdaFree(document), 0);
    EXPECT_EQ(VektTagListDestroy(list), 0);
}

} // namespace
