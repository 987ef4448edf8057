// test_page_write.cpp - page open for writing (the provisional header, the default description),
// framing written bytes in blocks, and the close of a written page: end markers, the header
// rewritten from the tags, the page count and the switch back to reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_fixture.h"

using namespace pagetest;
using vektest::IoSlot;

namespace {

std::vector<int64_t> WriteCounts(const vektest::ScriptedIo& io) {
    std::vector<int64_t> counts;
    for (const vektest::IoCall& call : io.CallsOf(IoSlot::Write)) {
        counts.push_back(call.args[0]);
    }
    return counts;
}

// Page 1, and every other number on a document that has no header yet, starts with the
// provisional header, so that the header written at close never lands on page data.
class WriteOpen : public ::testing::TestWithParam<int32_t> {};

TEST_P(WriteOpen, WritesTheProvisionalHeaderAndDescribesTheDefaults) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    PdaPage* page = OpenPage(doc.document, GetParam(), kWrite);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(doc.File(), DefaultHeader());
    EXPECT_EQ(page->startPosition, 26);
    EXPECT_EQ(page->position, 26);
    TagList tags = VekPdaPageTags(page);
    EXPECT_EQ(DescriptionOf(tags), kDefaultDescription);
    EXPECT_EQ(TagValue(tags, TAG_BITS_PER_SAMPLE), 1u);
    EXPECT_EQ(TagValue(tags, TAG_SAMPLES_PER_PIXEL), 1u);
    for (int32_t i = 0; i < VektTagListCount(tags); ++i) {
        EXPECT_NE(TagFlags(VektTagListAt(tags, i)) & VEKT_FLAG_CHANGED, 0u) << "index " << i;
    }
    EXPECT_EQ(VekPdaDocPageCount(doc.document), 0);
    ASSERT_EQ(VekPdaPageWrite(page, "abc", 3), 3);
    SetTag(tags, TAG_IMAGE_WIDTH, 1000);
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(doc.File(), HeaderLine('0', 0, 0, 4000, 0, 4, '0') + "0003abc" + kEndMarkers);
    EXPECT_EQ(VekPdaError(doc.document), 0);
}

INSTANTIATE_TEST_SUITE_P(PageNumbers, WriteOpen, ::testing::Values(1, 0, -1));

TEST(WriteOpenOnARead, PageZeroWritesNoHeaderAndStartsAtTheDataStart) {
    ScriptedDocument doc;
    const std::string header = HeaderLine('2', 0, 0, 400, 400, 4, '1');
    ASSERT_EQ(doc.OpenOn(header + "0002ab" + kEndMarkers), 0);
    doc.io.ClearCalls();
    PdaPage* page = OpenPage(doc.document, 0, kWrite);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(doc.io.Count(IoSlot::Write), 0);
    EXPECT_EQ(page->startPosition, 26);
    EXPECT_EQ(DescriptionOf(VekPdaPageTags(page)), kDefaultDescription);
    EXPECT_EQ(VekPdaPageWrite(page, "xyz", 3), 3);
    EXPECT_EQ(VekPdaPageClose(page), 0); // the tags still hold the defaults the open set
    EXPECT_EQ(doc.File(), header + "0003xyz" + kEndMarkers);
}

// ---- framing ----

class Framing : public ::testing::TestWithParam<int32_t> {};

TEST_P(Framing, CutsTheBytesIntoBlocksOfAtMost2048EachLengthInOneWrite) {
    const int32_t count = GetParam();
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    PdaPage* page = OpenPage(doc.document, 1, kWrite);
    ASSERT_NE(page, nullptr);
    doc.io.ClearCalls();
    const std::string data = PageBytes(static_cast<size_t>(count), 3);
    EXPECT_EQ(VekPdaPageWrite(page, data.data(), count), count & 0xFFFF);
    std::vector<int64_t> expected;
    for (int32_t left = count; left > 0; left -= 2048) {
        expected.push_back(4);
        expected.push_back(left < 2048 ? left : 2048);
    }
    EXPECT_EQ(WriteCounts(doc.io), expected);
    EXPECT_EQ(doc.io.Count(IoSlot::Seek), 0);
    const std::string file = DefaultHeader() + Framed(data, {2048});
    EXPECT_EQ(doc.File(), file);
    EXPECT_EQ(page->position, static_cast<int32_t>(file.size()));
    EXPECT_EQ(doc.document->endPosition, static_cast<int32_t>(file.size()));
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(doc.File(), file + kEndMarkers);
}

INSTANTIATE_TEST_SUITE_P(Counts, Framing,
                         ::testing::Values(0, 1, 2047, 2048, 2049, 2 * 2048 + 5, 70000));

TEST(Framing, SuccessiveWritesAppendTheirOwnBlocks) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    PdaPage* page = OpenPage(doc.document, 1, kWrite);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(VekPdaPageWrite(page, "abc", 3), 3);
    EXPECT_EQ(VekPdaPageWrite(page, "", 0), 0);
    EXPECT_EQ(VekPdaPageWrite(page, "defgh", 5), 5);
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(doc.File(), DefaultHeader() + "0003abc0005defgh" + kEndMarkers);
}

// ---- close ----

class WrittenPage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(doc_.Create(), 0);
        page_ = OpenPage(doc_.document, 1, kWrite);
        ASSERT_NE(page_, nullptr);
        data_ = PageBytes(3000, 11);
        ASSERT_EQ(VekPdaPageWrite(page_, data_.data(), 3000), 3000);
        blocks_ = Framed(data_, {2048});
        doc_.io.ClearCalls();
    }
    TagList Tags() { return VekPdaPageTags(page_); }
    // Opens page 1 for reading and checks that it holds the data and the description.
    void ExpectReadsBack(const Description& description) {
        PdaPage* page = OpenPage(doc_.document, 1, kRead);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(doc_.document->writeMode, 0u);
        EXPECT_EQ(DescriptionOf(VekPdaPageTags(page)), description);
        EXPECT_EQ(ReadAll(page, 1000), data_);
        EXPECT_EQ(VekPdaPageClose(page), 0);
    }
    ScriptedDocument doc_;
    PdaPage* page_ = nullptr;
    std::string data_;
    std::string blocks_;
};

TEST_F(WrittenPage, ChangedTagsRewriteTheHeaderAndThePageReadsBack) {
    const Description d{4, 10, 20, 1728, 2200, 200, 200, 2};
    SetDescription(Tags(), d);
    EXPECT_EQ(VekPdaPageClose(page_), 0);
    EXPECT_EQ(WriteCounts(doc_.io), (std::vector<int64_t>{2, 26}));
    ASSERT_EQ(doc_.io.Count(IoSlot::Seek), 1);
    EXPECT_EQ(doc_.io.CallsOf(IoSlot::Seek)[0].args[0], 0);
    EXPECT_EQ(doc_.File(),
              HeaderLine('2', 60, 120, 6 * 1728, 6 * 2200, 6, '1') + blocks_ + kEndMarkers);
    EXPECT_EQ(VekPdaDocPageCount(doc_.document), 1);
    EXPECT_TRUE(PdaNoPagesOpen(doc_.document));
    doc_.io.ClearCalls();
    ExpectReadsBack(d);
    EXPECT_EQ(doc_.io.CallsOf(IoSlot::Seek).at(0).args[0], 0); // the header is read anew
}

TEST_F(WrittenPage, UntouchedTagsWriteOnlyTheMarkersAndStillFinishThePage) {
    EXPECT_EQ(VekPdaPageClose(page_), 0);
    EXPECT_EQ(WriteCounts(doc_.io), (std::vector<int64_t>{2}));
    EXPECT_EQ(doc_.File(), DefaultHeader() + blocks_ + kEndMarkers);
    EXPECT_EQ(VekPdaDocPageCount(doc_.document), 1);
    ExpectReadsBack(kDefaultDescription);
}

TEST_F(WrittenPage, AFailedSeekLeavesNoPositionAndTheRetryWritesInPlace) {
    doc_.document->currentPosition = 7;   // another handle moved the stream
    doc_.io.FailCall(IoSlot::Seek, 1, 7); // the stream reports a position, but not the target
    EXPECT_EQ(VekPdaPageWrite(page_, "abc", 3), -1);
    EXPECT_EQ(VekPdaError(doc_.document), ERR_SEEK);
    EXPECT_EQ(doc_.document->currentPosition, -1);
    EXPECT_EQ(VekPdaPageWrite(page_, "abc", 3), 3);
    EXPECT_EQ(VekPdaPageClose(page_), 0);
    EXPECT_EQ(doc_.File(), DefaultHeader() + blocks_ + "0003abc" + kEndMarkers);
}

TEST_F(WrittenPage, MarkersFollowThePageDataWhereverAnotherCallLeftTheStream) {
    Tag inStream = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
    ASSERT_EQ(VektTagListAdd(Tags(), inStream), 0);
    VektTagSetFlags(inStream, VEKT_FLAG_IN_STREAM);
    char bytes[4];
    ASSERT_EQ(VekPdaPageGetData(page_, inStream, 0, VEKT_TYPE_LONG, 4, bytes), 0);
    EXPECT_EQ(VekPdaPageClose(page_), 0);
    EXPECT_EQ(doc_.File(), DefaultHeader() + blocks_ + kEndMarkers);
}

TEST_F(WrittenPage, DocumentCloseFinishesAnOpenPage) {
    SetTag(Tags(), TAG_IMAGE_LENGTH, 100);
    EXPECT_EQ(VekPdaDocClose(doc_.document), 0);
    EXPECT_EQ(doc_.File(), HeaderLine('0', 0, 0, 10240, 400, 4, '0') + blocks_ + kEndMarkers);
    EXPECT_EQ(doc_.io.OpenStreams(), 0);
    EXPECT_EQ(doc_.document->handle, -1);
}

// The compression tag names the header's kind; a compression without a kind is written as a
// record every reader passes over, and the close says so.
struct CompressionCase {
    uint32_t tag;
    char kind;
    int32_t status;
};

class ClosedCompression : public WrittenPage,
                          public ::testing::WithParamInterface<CompressionCase> {};

TEST_P(ClosedCompression, StoresTheKindAndWritesItsCharacter) {
    const CompressionCase& c = GetParam();
    SetTag(Tags(), TAG_COMPRESSION, c.tag);
    EXPECT_EQ(VekPdaPageClose(page_), c.status);
    EXPECT_EQ(VekPdaError(doc_.document), c.status);
    EXPECT_EQ(doc_.File(), HeaderLine(c.kind, 0, 0, 10240, 0, 4, '0') + blocks_ + kEndMarkers);
    EXPECT_EQ(doc_.document->pageInfo->compressionKind, c.kind - '0');
    EXPECT_EQ(VekPdaDocPageCount(doc_.document), 1);
}

INSTANTIATE_TEST_SUITE_P(Tags, ClosedCompression,
                         ::testing::Values(CompressionCase{3, '1', 0}, CompressionCase{4, '2', 0},
                                           CompressionCase{2, '3', ERR_BAD_FORMAT},
                                           CompressionCase{0, '3', ERR_BAD_FORMAT},
                                           CompressionCase{32773, '3', ERR_BAD_FORMAT}));

TEST_F(WrittenPage, ADescriptionTheHeaderCannotHoldFailsTheCloseAndKeepsTheProvisionalHeader) {
    SetTag(Tags(), TAG_IMAGE_WIDTH, 100000); // 400 000 in 1/1200 inch
    SetTag(Tags(), TAG_IMAGE_LENGTH, 100000);
    EXPECT_EQ(VekPdaPageClose(page_), ERR_WIDTH_RANGE);
    EXPECT_EQ(VekPdaError(doc_.document), ERR_WIDTH_RANGE);
    EXPECT_TRUE(PdaNoPagesOpen(doc_.document));
    EXPECT_EQ(doc_.File(), DefaultHeader() + blocks_ + kEndMarkers);
    // The page is finished all the same: its markers are written.
    EXPECT_EQ(VekPdaDocPageCount(doc_.document), 1);
}

TEST_F(WrittenPage, AFailedReparseAtTheNextOpenIsRecordedAndClosesTheDocument) {
    EXPECT_EQ(VekPdaPageClose(page_), 0);
    doc_.io.SetFile(kName, "7\n");
    PdaPage* page = nullptr;
    EXPECT_EQ(VekPdaPageOpen(doc_.document, &page, 1, kRead), ERR_BAD_FORMAT);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(VekPdaError(doc_.document), ERR_BAD_FORMAT);
    EXPECT_EQ(doc_.document->handle, -1);
}

} // namespace
