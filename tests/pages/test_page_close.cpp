// test_page_close.cpp - the close of a page opened for reading: the tags compared with the
// description, the header rewritten in place in each header form or refused, tags the host no
// longer answers for, and document close taking the pages newest first.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "page_fixture.h"

using namespace pagetest;
using vektest::IoSlot;

namespace {

const std::string kData = "0003abc" + kEndMarkers;

// The 20 digits of positions 1-20: stored x, y, width and height.
std::string Fields(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return HeaderLine('0', x, y, width, height, 0, '0').substr(1, 20);
}

// A header as found in the file, the same header after the width tag was set to 150 (600 in
// 1/1200 inch at 300 dpi), or no header when the close must refuse the rewrite.
struct HeaderForm {
    const char* name;
    std::string before; // what precedes the page data
    std::string after;  // empty: the rewrite is refused
};

class RewriteInPlace : public ::testing::TestWithParam<HeaderForm> {};

TEST_P(RewriteInPlace, ChangesNoByteOutsideTheHeaderFoundThere) {
    const HeaderForm& f = GetParam();
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(f.before + kData), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    SetTag(VekPdaPageTags(page), TAG_IMAGE_WIDTH, 150);
    doc.io.ClearCalls();
    if (f.after.empty()) {
        EXPECT_EQ(VekPdaPageClose(page), ERR_BAD_FORMAT);
        EXPECT_EQ(VekPdaError(doc.document), ERR_BAD_FORMAT);
        EXPECT_EQ(doc.io.Count(IoSlot::Write), 0);
        EXPECT_EQ(doc.File(), f.before + kData);
        EXPECT_TRUE(PdaNoPagesOpen(doc.document));
        return;
    }
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(doc.File(), f.after + kData);
    // Opened again, the file describes the new width and still holds the data.
    VekPdaDocClose(doc.document);
    ASSERT_EQ(VekPdaDocOpen(doc.document), 0);
    page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TagValue(VekPdaPageTags(page), TAG_IMAGE_WIDTH), 150u);
    EXPECT_EQ(ReadAll(page, 10), "abc");
    EXPECT_EQ(VekPdaPageClose(page), 0);
}

const std::string kSkipped = HeaderLine('3', 0, 0, 8, 8, 4, '0') + "0004wxyz" + "\x0B";

INSTANTIATE_TEST_SUITE_P(
    Forms, RewriteInPlace,
    ::testing::Values(
        HeaderForm{"Short", HeaderLine('2', 4, 8, 400, 800, 4, '1'),
                   HeaderLine('2', 4, 8, 600, 800, 4, '1')},
        HeaderForm{"ShortWithExtension", "2" + Fields(4, 8, 400, 800) + "0041,0003xyz\n",
                   "2" + Fields(4, 8, 600, 800) + "0041,0003xyz\n"},
        // 40 characters: the ignored positions come back as '0' digits.
        HeaderForm{"Long", "1" + Fields(4, 8, 400, 800) + "77041" + "12345678901234\n",
                   "1" + Fields(4, 8, 600, 800) + "00041" + "00000000000000\n"},
        HeaderForm{"LongWithExtensions", "1" + Fields(4, 8, 400, 800) + "55040" + "9,0002ab,0000\n",
                   "1" + Fields(4, 8, 600, 800) + "00040" + "0,0002ab,0000\n"},
        HeaderForm{"AfterASkippedRecord", kSkipped + HeaderLine('2', 0, 0, 400, 400, 4, '0'),
                   kSkipped + HeaderLine('2', 0, 0, 600, 400, 4, '0')},
        HeaderForm{"FormFeed", "\x0C", ""}, HeaderForm{"KindAlone", "0\n", ""},
        HeaderForm{"TwentyFourCharacters", "0" + Fields(0, 0, 400, 400) + "004\n", ""}),
    [](const ::testing::TestParamInfo<HeaderForm>& info) { return info.param.name; });

// What the host does to the tags of a page it only read, and whether close rewrites the header
// for it (with the header it then finds in the file).
struct TagChange {
    const char* name;
    std::function<void(TagList)> change;
    std::string header; // empty: nothing is written
};

// 200 dpi, Group 3, fill order 2, every field non-zero.
const std::string kReadHeader = HeaderLine('1', 6, 12, 600, 1200, 6, '1');

class ReadPageClose : public ::testing::TestWithParam<TagChange> {};

TEST_P(ReadPageClose, RewritesTheHeaderExactlyWhenTheDescriptionChanged) {
    const TagChange& c = GetParam();
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(kReadHeader + kData), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    c.change(VekPdaPageTags(page));
    doc.io.ClearCalls();
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaError(doc.document), 0);
    if (c.header.empty()) {
        EXPECT_TRUE(doc.io.Calls().empty());
        EXPECT_EQ(doc.File(), kReadHeader + kData);
    } else {
        EXPECT_EQ(doc.io.Count(IoSlot::Write), 1);
        EXPECT_EQ(doc.File(), c.header + kData);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReadPageClose,
    ::testing::Values(TagChange{"Untouched", [](TagList) {}, ""},
                      TagChange{"SameValuesSetAgain",
                                [](TagList t) {
                                    SetDescription(t, Description{3, 1, 2, 100, 200, 200, 200, 2});
                                },
                                ""},
                      TagChange{"ResolutionAsAFraction",
                                [](TagList t) { SetRational(t, TAG_X_RESOLUTION, 400, 2); }, ""},
                      // Noted as a change, but a resolution of 0 is not taken.
                      TagChange{"ResolutionZero",
                                [](TagList t) { SetRational(t, TAG_X_RESOLUTION, 0, 1); },
                                kReadHeader},
                      // The vertical resolution is compared, though the header does not carry it.
                      TagChange{"VerticalResolution",
                                [](TagList t) { SetRational(t, TAG_Y_RESOLUTION, 100, 1); },
                                kReadHeader},
                      TagChange{"HorizontalResolution",
                                [](TagList t) { SetRational(t, TAG_X_RESOLUTION, 600, 1); },
                                HeaderLine('1', 2, 4, 200, 400, 2, '1')},
                      TagChange{"Position", [](TagList t) { SetTag(t, TAG_Y_POSITION, 7); },
                                HeaderLine('1', 6, 42, 600, 1200, 6, '1')},
                      TagChange{"FillOrder", [](TagList t) { SetTag(t, TAG_FILL_ORDER, 1); },
                                HeaderLine('1', 6, 12, 600, 1200, 6, '0')},
                      // A different compression alone forces the rewrite.
                      TagChange{"Compression", [](TagList t) { SetTag(t, TAG_COMPRESSION, 4); },
                                HeaderLine('2', 6, 12, 600, 1200, 6, '1')},
                      TagChange{"CompressionAndHeight",
                                [](TagList t) {
                                    SetTag(t, TAG_COMPRESSION, 1);
                                    SetTag(t, TAG_IMAGE_LENGTH, 300);
                                },
                                HeaderLine('0', 6, 12, 600, 1800, 6, '1')}),
    [](const ::testing::TestParamInfo<TagChange>& info) { return info.param.name; });

// A tag the host does not find or whose value it does not give counts as the description's own
// value: nothing changes and nothing is written.
struct HostSilence {
    const char* name;
    uint32_t function;
    uint32_t nth; // counted from the start of the close
};

class TagsWithoutAnswer : public ::testing::TestWithParam<HostSilence> {};

TEST_P(TagsWithoutAnswer, CountAsTheDescriptionsValue) {
    const HostSilence& s = GetParam();
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(kReadHeader + kData), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    doc.io.ClearCalls();
    VektTestFailCall(s.function, s.nth, -9);
    EXPECT_EQ(VekPdaPageClose(page), 0);
    VektTestFailCall(s.function, 0, 0);
    EXPECT_TRUE(doc.io.Calls().empty());
    EXPECT_EQ(VekPdaError(doc.document), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TagsWithoutAnswer,
    ::testing::Values(HostSilence{"XPositionMissing", VEKT_ORD_LIST_FIND, 1},
                      HostSilence{"YPositionMissing", VEKT_ORD_LIST_FIND, 2},
                      HostSilence{"XResolutionMissing", VEKT_ORD_LIST_FIND, 3},
                      HostSilence{"YResolutionMissing", VEKT_ORD_LIST_FIND, 4},
                      HostSilence{"XPositionSilent", VEKT_ORD_TAG_GET_VALUE, 1},
                      HostSilence{"YPositionSilent", VEKT_ORD_TAG_GET_VALUE, 2},
                      HostSilence{"WidthSilent", VEKT_ORD_TAG_GET_VALUE, 3},
                      HostSilence{"HeightSilent", VEKT_ORD_TAG_GET_VALUE, 4},
                      HostSilence{"FillOrderSilent", VEKT_ORD_TAG_GET_VALUE, 5},
                      HostSilence{"CompressionSilent", VEKT_ORD_TAG_GET_VALUE, 6},
                      HostSilence{"XResolutionSilent", VEKT_ORD_TAG_GET_DATA, 1},
                      HostSilence{"YResolutionSilent", VEKT_ORD_TAG_GET_DATA, 2}),
    [](const ::testing::TestParamInfo<HostSilence>& info) { return info.param.name; });

// A compression without a kind is written as kind "3"; the pages that still see it report the
// compression 0, and closing them untouched writes nothing.
TEST(KindlessCompression, IsReportedAsZeroAndAnUntouchedTagKeepsTheHeader) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(kReadHeader + kData), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    SetTag(VekPdaPageTags(page), TAG_COMPRESSION, 5);
    EXPECT_EQ(VekPdaPageClose(page), ERR_BAD_FORMAT);
    EXPECT_EQ(VekPdaError(doc.document), ERR_BAD_FORMAT);
    const std::string kindless = HeaderLine('3', 6, 12, 600, 1200, 6, '1') + kData;
    EXPECT_EQ(doc.File(), kindless);
    doc.document->lastStatus = 0;
    page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TagValue(VekPdaPageTags(page), TAG_COMPRESSION), 0u);
    doc.io.ClearCalls();
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_TRUE(doc.io.Calls().empty());
    EXPECT_EQ(VekPdaError(doc.document), 0);
}

TEST(ReadPageCloseFailures, AFailedRewriteIsRecordedAndThePageIsGoneAllTheSame) {
    for (IoSlot slot : {IoSlot::Seek, IoSlot::Write}) {
        ScriptedDocument doc;
        ASSERT_EQ(doc.OpenOn(kReadHeader + kData), 0);
        PdaPage* page = OpenPage(doc.document, 1, kRead);
        ASSERT_NE(page, nullptr);
        SetTag(VekPdaPageTags(page), TAG_IMAGE_WIDTH, 1);
        doc.io.FailCall(slot, 1, -77);
        EXPECT_EQ(VekPdaPageClose(page), slot == IoSlot::Seek ? ERR_SEEK : -77);
        EXPECT_EQ(VekPdaError(doc.document), slot == IoSlot::Seek ? ERR_SEEK : -77);
        EXPECT_TRUE(PdaNoPagesOpen(doc.document));
        EXPECT_EQ(doc.File(), kReadHeader + kData);
    }
}

TEST(DocumentClose, ClosesThePagesNewestFirstThenTheStream) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(kReadHeader + kData), 0);
    PdaPage* older = OpenPage(doc.document, 1, kRead);
    PdaPage* newer = OpenPage(doc.document, 0, kRead);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    // Each close writes its own width when it differs from the description: the page closed
    // last leaves its width in the header.
    SetTag(VekPdaPageTags(older), TAG_IMAGE_WIDTH, 111);
    SetTag(VekPdaPageTags(newer), TAG_IMAGE_WIDTH, 222);
    doc.io.ClearCalls();
    EXPECT_EQ(VekPdaDocClose(doc.document), 0);
    EXPECT_EQ(doc.File(), HeaderLine('1', 6, 12, 666, 1200, 6, '1') + kData);
    EXPECT_EQ(doc.io.Count(IoSlot::Write), 2);
    EXPECT_EQ(doc.io.Calls().back().slot, IoSlot::Close);
    EXPECT_TRUE(PdaNoPagesOpen(doc.document));
    EXPECT_EQ(doc.io.OpenStreams(), 0);
    doc.io.ClearCalls();
    EXPECT_EQ(VekPdaDocClose(doc.document), 0);
    EXPECT_TRUE(doc.io.Calls().empty());
}

} // namespace

// A document created after an earlier open keeps nothing of that open's positions: a page that
// changes the description finds no header to rewrite and says so, writing nothing.
TEST(CreatedAfterAnEarlierOpen, LeavesNoStaleHeaderToRewrite) {
    ScriptedDocument doc;
    const std::string longHeader = std::string("0") + std::string(38, '0') + "\n"; // 40 bytes
    ASSERT_EQ(doc.OpenOn(longHeader + "0003abc\x0B\x0C"), 0);
    ASSERT_EQ(doc.document->dataStart, 40);
    EXPECT_EQ(VekPdaDocClose(doc.document), 0);
    ASSERT_EQ(doc.Create(), 0);
    EXPECT_EQ(doc.document->currentPosition, 0);
    PdaPage* page = OpenPage(doc.document, 0, kRead);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->startPosition, 0);
    SetTag(VekPdaPageTags(page), TAG_IMAGE_WIDTH, 1234);
    EXPECT_EQ(VekPdaPageClose(page), ERR_BAD_FORMAT);
    EXPECT_EQ(doc.File(), "");
}
