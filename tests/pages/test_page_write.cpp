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
    // The page is finished all the same: its markers are written, and it reads back as stored.
    EXPECT_EQ(VekPdaDocPageCount(doc_.document), 1);
    ExpectReadsBack(kDefaultDescription);
}

// A resolution or position the header cannot hold: the nearest header is written (kind, fill
// order and size exact), the close still fails with the refusal, and the page reads back with
// the description on disk.
TEST(NearestHeader, ADescriptionBeyondTheHeaderGetsTheNearestHeaderAndTheRefusal) {
    const struct {
        const char* what;
        Description wanted;
        int32_t status;
        Description stored;
    } cases[] = {
        {"above 1200 dpi",
         {4, 0, 0, 1000, 1000, 2400, 2400, 2},
         ERR_BAD_FORMAT,
         {4, 0, 0, 1000, 1000, 1200, 1200, 2}},
        {"below 13 dpi",
         {3, 0, 0, 1000, 1000, 12, 12, 1},
         ERR_BAD_FORMAT,
         {3, 0, 0, 1000, 1000, 12, 12, 1}},
        {"a position of six digits",
         {4, 30000, 7, 100, 100, 300, 300, 1},
         ERR_WIDTH_RANGE,
         {4, 24999, 7, 100, 100, 300, 300, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDocument doc;
        ASSERT_EQ(doc.Create(), 0);
        PdaPage* page = OpenPage(doc.document, 1, kWrite);
        ASSERT_EQ(VekPdaPageWrite(page, "abc", 3), 3);
        SetDescription(VekPdaPageTags(page), c.wanted);
        EXPECT_EQ(VekPdaPageClose(page), c.status);
        EXPECT_EQ(VekPdaError(doc.document), c.status);
        PdaPage* read = OpenPage(doc.document, 1, kRead);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(DescriptionOf(VekPdaPageTags(read)), c.stored);
        EXPECT_EQ(ReadAll(read, 100), "abc");
        EXPECT_EQ(VekPdaPageClose(read), 0);
    }
}

// After any close the description later page opens report is the one on disk, also when the
// rewrite was refused on a document being read.
TEST(ReadPageClose, ARefusedRewriteLeavesTheDescriptionOnDisk) {
    ScriptedDocument doc;
    const std::string file = HeaderLine('2', 0, 0, 400, 400, 4, '0') + "0002ab" + kEndMarkers;
    ASSERT_EQ(doc.OpenOn(file), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    SetTag(VekPdaPageTags(page), TAG_IMAGE_WIDTH, 50000);
    EXPECT_EQ(VekPdaPageClose(page), ERR_WIDTH_RANGE);
    EXPECT_EQ(doc.File(), file);
    page = OpenPage(doc.document, 1, kRead);
    EXPECT_EQ(DescriptionOf(VekPdaPageTags(page)), (Description{4, 0, 0, 100, 100, 300, 300, 1}));
    EXPECT_EQ(VekPdaPageClose(page), 0);
}

// A reset moves where the next write starts, not where the written data ends: the close puts
// the markers after the data written last.
TEST(PageReset, AResetPageClosesAfterItsWrittenData) {
    const struct {
        const char* what;
        std::vector<std::string> before, after; // writes before and after the reset
        std::string data;                       // what the page then holds
    } cases[] = {
        {"written, reset, closed", {"0123456789"}, {}, "0123456789"},
        {"written, reset, written over", {"0123456789"}, {"abc"}, "abc"},
        {"written twice, reset, written once", {"0123", "4567"}, {"xy"}, "xy"},
        {"written, reset, nothing written", {"0123456789"}, {""}, "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDocument doc;
        ASSERT_EQ(doc.Create(), 0);
        PdaPage* page = OpenPage(doc.document, 1, kWrite);
        for (const std::string& w : c.before) {
            ASSERT_EQ(VekPdaPageWrite(page, w.data(), static_cast<int32_t>(w.size())),
                      static_cast<int32_t>(w.size()));
        }
        EXPECT_EQ(VekPdaPageReset(page), 0);
        for (const std::string& w : c.after) {
            ASSERT_EQ(VekPdaPageWrite(page, w.data(), static_cast<int32_t>(w.size())),
                      static_cast<int32_t>(w.size()));
        }
        EXPECT_EQ(VekPdaPageClose(page), 0);
        PdaPage* read = OpenPage(doc.document, 0, kRead);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(ReadAll(read, 64), c.data);
        EXPECT_EQ(VekPdaPageClose(read), 0);
    }
}

// A write that fails after a reset may have overwritten the start of the page's data: the
// page then ends where that write began, and closes readable instead of with broken framing.
TEST(PageReset, AWriteThatFailsAfterAResetLeavesTheDataBeforeIt) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    PdaPage* page = OpenPage(doc.document, 1, kWrite);
    const std::string first = PageBytes(5000, 1);
    ASSERT_EQ(VekPdaPageWrite(page, first.data(), 5000), 5000);
    EXPECT_EQ(VekPdaPageReset(page), 0);
    doc.io.FailCall(IoSlot::Write, 3, -31); // the second block's length field
    const std::string second = PageBytes(3000, 2);
    EXPECT_EQ(VekPdaPageWrite(page, second.data(), 3000), -1);
    EXPECT_EQ(VekPdaPageClose(page), 0);
    PdaPage* read = OpenPage(doc.document, 0, kRead);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ReadAll(read, 700), "");
    EXPECT_EQ(VekPdaPageClose(read), 0);
}

// The read-back of a written document fails at a page open while the host holds three pages:
// none of them is freed or unlinked, the stream stays, and a later page open tries again.
TEST(WrittenDocument, AFailedReadBackLeavesEveryPageTheHostHolds) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    PdaPage* first = OpenPage(doc.document, 1, kWrite);
    PdaPage* held[3] = {OpenPage(doc.document, 0, kWrite), OpenPage(doc.document, 0, kRead),
                        OpenPage(doc.document, 0, kWrite)};
    ASSERT_EQ(VekPdaPageWrite(first, "abc", 3), 3);
    SetTag(VekPdaPageTags(first), TAG_IMAGE_WIDTH, 100);
    ASSERT_EQ(VekPdaPageClose(first), 0);
    const IoHandle stream = doc.document->handle;
    const std::string file = doc.File();

    doc.io.FailCall(IoSlot::Read, 1, -31);
    PdaPage* page = nullptr;
    EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 1, kRead), -31);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(VekPdaError(doc.document), -31);
    EXPECT_EQ(doc.document->handle, stream);
    EXPECT_EQ(doc.io.OpenStreams(), 1);
    // The ring holds exactly the three pages, newest first.
    PdaPageLinks* link = doc.document->pages.nextPage;
    for (int i = 2; i >= 0; --i, link = link->nextPage) {
        EXPECT_EQ(PageOf(link), held[i]);
        EXPECT_EQ(held[i]->document, doc.document);
    }
    EXPECT_EQ(link, &doc.document->pages);
    EXPECT_EQ(doc.File(), file);

    page = OpenPage(doc.document, 1, kRead); // the read-back again, now without a fault
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TagValue(VekPdaPageTags(page), TAG_IMAGE_WIDTH), 100u);
    EXPECT_EQ(ReadAll(page, 10), "abc");
    EXPECT_EQ(VekPdaPageClose(page), 0);
    for (PdaPage* p : held) {
        VekPdaPageClose(p); // each is still the host's to close
    }
    EXPECT_TRUE(PdaNoPagesOpen(doc.document));
}

} // namespace
