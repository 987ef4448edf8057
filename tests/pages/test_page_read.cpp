// test_page_read.cpp - page open for reading (the description in the tags, refusals, handles
// without a stream), reading the page data across blocks and calls, the end of the data, reset,
// several pages sharing one stream, and tag data from the host and from the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_fixture.h"

using namespace pagetest;
using vektest::IoSlot;

namespace {

// ---- the description ----

struct HeaderCase {
    const char* name;
    // Precedes the first block directly, so its size is also the offset at which the page data
    // must start.
    std::string header;
    // Compression, x, y, width, height, horizontal and vertical resolution, fill order. Positions
    // and sizes are in pixels here, while the header stores them in 1/1200 inch.
    Description expected;
};

class ReadDescription : public ::testing::TestWithParam<HeaderCase> {};

// The description must come from the header alone, so a small block and the end markers follow it
// in each case. The eight described values plus tags 258 and 277, checked apart, account for all
// ten tags.
TEST_P(ReadDescription, TenTagsInOrderWithTheirTypesAndValuesAndNoChangedFlag) {
    const HeaderCase& c = GetParam();
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(c.header + "0003abc" + kEndMarkers), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    TagList tags = VekPdaPageTags(page);
    struct Row {
        uint32_t number;
        uint32_t type;
    };
    // Number and type of each tag in list order. A new tag or a changed order in page open has to
    // be matched here.
    const Row rows[] = {{258, 4}, {277, 4}, {286, 4}, {287, 4}, {256, 4},
                        {257, 4}, {259, 4}, {282, 5}, {283, 5}, {266, 3}};
    ASSERT_EQ(VektTagListCount(tags), 10);
    for (int i = 0; i < 10; ++i) {
        Tag tag = VektTagListAt(tags, i);
        // Looking the tag up by number must give the very tag at this position, which checks the
        // order and the number in one step.
        EXPECT_EQ(VektTagListFind(tags, rows[i].number), tag) << "position " << i;
        EXPECT_EQ(TagType(tag), rows[i].type) << "tag " << rows[i].number;
        EXPECT_EQ(TagFlags(tag) & VEKT_FLAG_CHANGED, 0u) << "tag " << rows[i].number;
    }
    EXPECT_EQ(TagValue(tags, 258), 1u);
    EXPECT_EQ(TagValue(tags, 277), 1u);
    EXPECT_EQ(DescriptionOf(tags), c.expected);
    // The data begin right after the header as found, whatever its form: one byte in for a lone
    // form feed, past the newline for a header line.
    EXPECT_EQ(page->startPosition, static_cast<int32_t>(c.header.size()));
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaError(doc.document), 0);
}

// The divisor gives both the resolution and the scale: with 6 the page has 1200 / 6 = 200 dpi, and
// a stored width of 6000 becomes 6000 / 6 = 1000 pixels. A divisor of 0 falls back to 300 dpi, so
// 400 becomes 100 pixels. Kinds 0, 1 and 2 give the compressions 1, 3 and 4, and fill digit 1
// gives fill order 2. A header without size fields yields width 2560 and height 0.
INSTANTIATE_TEST_SUITE_P(
    Headers, ReadDescription,
    ::testing::Values(
        HeaderCase{"Group4At300",
                   HeaderLine('2', 0, 0, 4 * 1728, 4 * 2200, 4, '0'),
                   {4, 0, 0, 1728, 2200, 300, 300, 1}},
        HeaderCase{"Group3At200FillOrder2",
                   HeaderLine('1', 6 * 10, 6 * 20, 6 * 1000, 6 * 1500, 6, '1'),
                   {3, 10, 20, 1000, 1500, 200, 200, 2}},
        HeaderCase{"UncompressedAt100",
                   HeaderLine('0', 12, 24, 12 * 850, 12 * 1100, 12, '0'),
                   {1, 1, 2, 850, 1100, 100, 100, 1}},
        HeaderCase{"DivisorZeroIs300",
                   HeaderLine('2', 0, 0, 400, 800, 0, '0'),
                   {4, 0, 0, 100, 200, 300, 300, 1}},
        // 30 characters: 21-22 ignored, divisor at 23-24, fill digit at 25, the rest ignored.
        HeaderCase{"LongLine",
                   std::string("2") + "00003" + "00006" + "00012" + "00024" + "99" + "03" + "1" +
                       "0000\n",
                   {4, 1, 2, 4, 8, 400, 400, 2}},
        // 24 characters: the divisor is there, the fill digit is not.
        HeaderCase{"FillDigitMissing",
                   std::string("1") + "00000" + "00000" + "00004" + "00004" + "0" + "04\n",
                   {3, 0, 0, 1, 1, 300, 300, 155}},
        HeaderCase{"KindAlone", "0\n", {1, 0, 0, 2560, 0, 300, 300, 1}},
        // No kind digit: a compression the tags cannot name is reported as 0.
        HeaderCase{"FormFeed", "\x0C", {0, 0, 0, 2560, 0, 300, 300, 1}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// ---- refusals and documents without a stream ----

TEST(ReadOpen, PageNumberAndUnwrittenPageAreReturnedButNotRecorded) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    // A marker status, so that the check below can tell "left alone" from "reset to 0".
    doc.document->lastStatus = -1234;
    PdaPage* page = reinterpret_cast<PdaPage*>(0x1);
    // The new document has no pages yet. Number 2 is out of reach for reading and writing alike,
    // while 1 is a valid number whose page cannot be read before it is written.
    EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 2, kRead), ERR_PAGE_NUMBER);
    EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 2, kWrite), ERR_PAGE_NUMBER);
    EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 1, kRead), ERR_PAGE_NOT_WRITTEN);
    // The caller's pointer is assigned only on success; a refused open must leave even this dummy
    // value in place.
    EXPECT_EQ(page, reinterpret_cast<PdaPage*>(0x1));
    EXPECT_EQ(VekPdaError(doc.document), -1234);
    EXPECT_TRUE(PdaNoPagesOpen(doc.document));
}

TEST(ReadOpen, UnwrittenDocumentDescribesThePageItWouldWriteNotAnEarlierFile) {
    ScriptedDocument doc;
    // Every field differs from the defaults and the divisor is 2, so anything kept from this file
    // would show up in the description of the created document.
    ASSERT_EQ(doc.OpenOn(HeaderLine('2', 40, 80, 4000, 8000, 2, '1') + kEndMarkers), 0);
    VekPdaDocClose(doc.document);
    ASSERT_EQ(doc.Create(), 0);
    // Zero and negative numbers are accepted even though the document has no page, where number 1
    // would be refused.
    for (int32_t number : {0, -3}) {
        PdaPage* page = OpenPage(doc.document, number, kRead);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(DescriptionOf(VekPdaPageTags(page)), kDefaultDescription);
        EXPECT_EQ(VekPdaPageClose(page), 0);
    }
    // Neither opening for reading nor closing an untouched page may put a header into the empty
    // document.
    EXPECT_EQ(doc.io.Count(IoSlot::Write), 0);
}

// The three ways to hold a document without a stream: before the first open, after a close, and
// after an open that failed.
enum class StreamState { NeverOpened, Closed, OpenFailed };

class NoStream : public ::testing::TestWithParam<StreamState> {};

TEST_P(NoStream, PageOpenIsRefusedAndRecordedBeforeAnyStreamCall) {
    ScriptedDocument doc;
    switch (GetParam()) {
    case StreamState::NeverOpened:
        break;
    case StreamState::Closed:
        ASSERT_EQ(doc.OpenOn(HeaderLine('0', 0, 0, 400, 400, 4, '0') + kEndMarkers), 0);
        VekPdaDocClose(doc.document);
        break;
    case StreamState::OpenFailed:
        doc.io.FailCall(IoSlot::Open, 1, ERR_CREATE);
        ASSERT_EQ(doc.Create(), ERR_CREATE);
        break;
    }
    // Drops the calls made while preparing the state, so the empty list below speaks for the page
    // opens only.
    doc.io.ClearCalls();
    for (uint32_t flags : {kRead, kWrite}) {
        // Cleared on each pass; otherwise the status recorded for reading would satisfy the check
        // for writing.
        doc.document->lastStatus = 0;
        PdaPage* page = nullptr;
        EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 0, flags), ERR_INVALID_HANDLE);
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_HANDLE);
    }
    EXPECT_TRUE(doc.io.Calls().empty());
    EXPECT_TRUE(PdaNoPagesOpen(doc.document));
}

INSTANTIATE_TEST_SUITE_P(States, NoStream,
                         ::testing::Values(StreamState::NeverOpened, StreamState::Closed,
                                           StreamState::OpenFailed));

// A page whose document lost its stream under it (the handle field no longer holds one).
TEST(NoStreamUnderAPage, TransfersAndStreamTagDataAreRefusedWithoutAStreamCall) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(HeaderLine('0', 0, 0, 400, 400, 4, '0') + "0002ab" + kEndMarkers), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    // A tag flagged as in-stream makes the data request go to the document's stream instead of the
    // host, which is the path that needs a handle.
    Tag inStream = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
    ASSERT_EQ(VektTagListAdd(VekPdaPageTags(page), inStream), 0);
    VektTagSetFlags(inStream, VEKT_FLAG_IN_STREAM);
    // Kept aside because the stream itself is still open; the handle is put back before the page
    // is closed.
    const IoHandle handle = doc.document->handle;
    doc.document->handle = -1;
    doc.io.ClearCalls();
    char buffer[4];
    EXPECT_EQ(VekPdaPageRead(page, buffer, 2), -1);
    EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_HANDLE);
    doc.document->lastStatus = 0;
    EXPECT_EQ(VekPdaPageWrite(page, "ab", 2), -1);
    EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_HANDLE);
    doc.document->lastStatus = 0;
    EXPECT_EQ(VekPdaPageGetData(page, inStream, 0, VEKT_TYPE_LONG, 2, buffer), ERR_INVALID_HANDLE);
    EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_HANDLE);
    EXPECT_TRUE(doc.io.Calls().empty());
    doc.document->handle = handle;
    EXPECT_EQ(VekPdaPageClose(page), 0);
}

// The count is checked before the stream is used or the page position changes, and the refusal is
// recorded. Read and write return -1 and leave the reason in the document status, while the tag
// data call returns the reason itself.
TEST(NegativeCounts, ReadWriteAndStreamTagDataRefuseThemWithoutAStreamCall) {
    ScriptedDocument doc;
    ASSERT_EQ(doc.OpenOn(HeaderLine('0', 0, 0, 400, 400, 4, '0') + "0002ab" + kEndMarkers), 0);
    PdaPage* page = OpenPage(doc.document, 1, kRead);
    ASSERT_NE(page, nullptr);
    Tag inStream = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
    ASSERT_EQ(VektTagListAdd(VekPdaPageTags(page), inStream), 0);
    VektTagSetFlags(inStream, VEKT_FLAG_IN_STREAM);
    doc.io.ClearCalls();
    char buffer[4];
    EXPECT_EQ(VekPdaPageRead(page, buffer, -1), -1);
    EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_PARAMETER);
    doc.document->lastStatus = 0;
    EXPECT_EQ(VekPdaPageWrite(page, buffer, -2048), -1);
    EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_PARAMETER);
    doc.document->lastStatus = 0;
    EXPECT_EQ(VekPdaPageGetData(page, inStream, 0, VEKT_TYPE_LONG, -1, buffer),
              ERR_INVALID_PARAMETER);
    EXPECT_EQ(VekPdaError(doc.document), ERR_INVALID_PARAMETER);
    EXPECT_TRUE(doc.io.Calls().empty());
    // The page is untouched: it still reads from its first block.
    EXPECT_EQ(ReadAll(page, 10), "ab");
    EXPECT_EQ(VekPdaPageClose(page), 0);
}

// ---- reading ----

class ReadData : public ::testing::Test {
  protected:
    void SetUp() override {
        // 1305 bytes split as 300 + 5 + 0 + 1000, each block behind its own four-digit length. The
        // offsets used in the tests below follow from this split: the last block starts at data
        // offset 305.
        data_ = PageBytes(1305, 7);
        header_ = HeaderLine('2', 0, 0, 800, 800, 4, '0');
        ASSERT_EQ(doc_.OpenOn(header_ + Framed(data_, {300, 5, 0, 1000}) + kEndMarkers), 0);
        page_ = OpenPage(doc_.document, 1, kRead);
        ASSERT_NE(page_, nullptr);
        // Call counts in the tests start here, without the reads that parsed the document.
        doc_.io.ClearCalls();
    }
    void TearDown() override {
        // Stays null when the set-up stopped early, and then there is nothing to close.
        if (page_ != nullptr) {
            EXPECT_EQ(VekPdaPageClose(page_), 0);
        }
    }
    // Reads from the fixture's page unless another is given. An empty string can mean 0 bytes or a
    // failure, so the raw return value is kept in last_ to tell them apart.
    std::string Read(int32_t count, PdaPage* page = nullptr) {
        std::string out(static_cast<size_t>(count), '\0');
        const int32_t got = VekPdaPageRead(page != nullptr ? page : page_, &out[0], count);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        last_ = got;
        return out;
    }
    // The byte counts asked of the stream, in call order. They show how a page read was split up:
    // 1 and 3 are the two parts of a length field, the others are block data.
    std::vector<int64_t> ReadCounts() const {
        std::vector<int64_t> counts;
        for (const vektest::IoCall& call : doc_.io.CallsOf(IoSlot::Read)) {
            counts.push_back(call.args[0]);
        }
        return counts;
    }
    ScriptedDocument doc_;
    PdaPage* page_ = nullptr;
    std::string data_;
    std::string header_;
    int32_t last_ = 0;
};

TEST_F(ReadData, DeliversAcrossBlocksAndCallsStraightIntoTheBuffer) {
    EXPECT_EQ(Read(100), data_.substr(0, 100));
    EXPECT_EQ(page_->blockRemaining, 200);
    // One byte of the length field, its other three digits, then the 100 bytes asked for out of a
    // block of 300, which leaves 200.
    EXPECT_EQ(ReadCounts(), (std::vector<int64_t>{1, 3, 100}));
    doc_.io.ClearCalls();
    // The rest of the first block without a length read, then a block of 5, an empty block,
    // and the start of the last block.
    EXPECT_EQ(Read(300), data_.substr(100, 300));
    // The data parts are 200 + 5 + 0 + 95 = 300. The empty block still costs a read of 0 bytes and
    // does not end the page.
    EXPECT_EQ(ReadCounts(), (std::vector<int64_t>{200, 1, 3, 5, 1, 3, 0, 1, 3, 95}));
    // 95 of the last block's 1000 bytes are used.
    EXPECT_EQ(page_->blockRemaining, 905);
    // Asking for nothing succeeds with 0, which differs from the -1 given at the end of the data.
    EXPECT_EQ(Read(0), "");
    EXPECT_EQ(last_, 0);
    EXPECT_EQ(Read(905), data_.substr(400));
    EXPECT_EQ(VekPdaError(doc_.document), 0);
}

TEST_F(ReadData, EndOfDataTakesTwoCallsAndLastsUntilAReset) {
    // The request goes past the data, so this same call meets the end marker: it returns the 1305
    // bytes it has, sets the position to -1 and records no error. Only the next call reports the
    // end.
    EXPECT_EQ(Read(2000), data_);
    EXPECT_EQ(last_, 1305);
    EXPECT_EQ(page_->position, -1);
    EXPECT_EQ(VekPdaError(doc_.document), 0);
    doc_.io.ClearCalls();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Read(10), "");
        EXPECT_EQ(last_, -1);
        EXPECT_EQ(VekPdaError(doc_.document), ERR_END_OF_DATA);
    }
    // With the position at -1 the end is reported from the page's own state, without touching the
    // stream.
    EXPECT_TRUE(doc_.io.Calls().empty());
    EXPECT_EQ(VekPdaPageReset(page_), 0);
    EXPECT_EQ(page_->position, page_->startPosition);
    EXPECT_EQ(Read(1305), data_);
    // Exactly at the end: the marker is met by the next read, which delivers nothing.
    EXPECT_EQ(Read(10), "");
    EXPECT_EQ(last_, 0);
    EXPECT_EQ(Read(10), "");
    EXPECT_EQ(last_, -1);
}

TEST_F(ReadData, ResetInsideABlockReadsTheFirstLengthFieldAgain) {
    EXPECT_EQ(Read(100), data_.substr(0, 100));
    EXPECT_EQ(VekPdaPageReset(page_), 0);
    // The remaining count must be cleared along with the position. With the 200 left over, the
    // next read would take the digits of the length field for page data.
    EXPECT_EQ(page_->blockRemaining, 0);
    EXPECT_EQ(Read(400), data_.substr(0, 400));
}

// The n-th Read of a call that starts inside the first block fails or comes up short: the
// call returns -1 with the status, and the next call starts over where the failed one did.
struct ReadFault {
    const char* name;
    int nth;        // 1: the rest of the block, 2 and 3: the next length field, 4: its bytes
    bool shortRead; // deliver nothing instead of failing
};

// Takes the block layout from the fixture and the fault from the parameter.
class FailedRead : public ReadData, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(FailedRead, LeavesPositionAndBlockAsTheyWereAndTheRetryStartsOver) {
    const ReadFault& f = GetParam();
    // Leaves 200 bytes of the first block, so the next call of 300 has to cross into the second.
    // The fault is armed after this read and counts from there.
    EXPECT_EQ(Read(100), data_.substr(0, 100));
    const int32_t position = page_->position;
    if (f.shortRead) {
        doc_.io.ShortRead(f.nth, 0);
    } else {
        doc_.io.FailCall(IoSlot::Read, f.nth, -77);
    }
    EXPECT_EQ(Read(300), "");
    EXPECT_EQ(last_, -1);
    EXPECT_EQ(VekPdaError(doc_.document), f.shortRead ? ERR_READ_SHORT : -77);
    // Both values go back to the start of the failed call, even when part of it had already
    // worked. With the fourth read failing, 200 bytes and a length field were read before, yet the
    // retry delivers those 200 again.
    EXPECT_EQ(page_->position, position);
    EXPECT_EQ(page_->blockRemaining, 200);
    EXPECT_EQ(Read(300), data_.substr(100, 300));
    EXPECT_EQ(Read(2000), data_.substr(400));
}

INSTANTIATE_TEST_SUITE_P(Reads, FailedRead,
                         ::testing::Values(ReadFault{"RestOfBlockFails", 1, false},
                                           ReadFault{"RestOfBlockShort", 1, true},
                                           ReadFault{"LengthFirstByteFails", 2, false},
                                           ReadFault{"LengthDigitsShort", 3, true},
                                           ReadFault{"NextBlockFails", 4, false}),
                         [](const ::testing::TestParamInfo<ReadFault>& info) {
                             return info.param.name;
                         });

TEST_F(ReadData, FailedSeekIsRecordedAndTheRetryWorks) {
    EXPECT_EQ(Read(100), data_.substr(0, 100));
    // A page read that continues where the stream already stands needs no seek, and the armed
    // fault would not fire. The false position forces one.
    doc_.document->currentPosition = 5; // another handle moved the stream
    doc_.io.FailCall(IoSlot::Seek, 1, -77);
    EXPECT_EQ(Read(100), "");
    EXPECT_EQ(last_, -1);
    // A failed seek is recorded as ERR_SEEK, not as the stream's own -77; failed reads keep the
    // stream's status.
    EXPECT_EQ(VekPdaError(doc_.document), ERR_SEEK);
    EXPECT_EQ(Read(100), data_.substr(100, 100));
}

// The pages share one stream but each keeps its own position and remaining count. Reads are
// interleaved so that each finds the stream where another left it, and must seek back before going
// on.
TEST_F(ReadData, PagesOnOneDocumentEachPositionTheStreamForThemselves) {
    PdaPage* second = OpenPage(doc_.document, 0, kRead);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(doc_.document->pages.nextPage, &second->links); // the newest comes first
    EXPECT_EQ(DescriptionOf(VekPdaPageTags(second)), DescriptionOf(VekPdaPageTags(page_)));
    EXPECT_EQ(Read(100), data_.substr(0, 100));
    EXPECT_EQ(Read(50, second), data_.substr(0, 50));
    // A tag whose data lie in the stream moves it as well.
    Tag inStream = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
    ASSERT_EQ(VektTagListAdd(VekPdaPageTags(second), inStream), 0);
    // The tag value is a stream offset, so 0 points at the start of the header.
    VektTagSetValue(inStream, 0);
    VektTagSetFlags(inStream, VEKT_FLAG_IN_STREAM);
    char header[4];
    EXPECT_EQ(VekPdaPageGetData(second, inStream, 0, VEKT_TYPE_LONG, 4, header), 0);
    EXPECT_EQ(std::string(header, 4), header_.substr(0, 4));
    // This page stood at data offset 100 and the other at 50; neither the other's reads nor the
    // tag data may shift them. Both reads cross the small and the empty block.
    EXPECT_EQ(Read(400), data_.substr(100, 400));
    EXPECT_EQ(Read(400, second), data_.substr(50, 400));
    EXPECT_EQ(Read(2000), data_.substr(500));
    EXPECT_EQ(Read(2000, second), data_.substr(450));
    EXPECT_EQ(VekPdaPageClose(second), 0);
    // Closing unlinks the newest page and makes the older one the head of the list again.
    EXPECT_EQ(doc_.document->pages.nextPage, &page_->links);
}

// ---- tag data ----

TEST_F(ReadData, HostTagDataComesFromTheHostUnchangedAndUnrecorded) {
    Tag resolution = VektTagListFind(VekPdaPageTags(page_), TAG_X_RESOLUTION);
    uint32_t pair[2] = {0, 0};
    EXPECT_EQ(VekPdaPageGetData(page_, resolution, 0, VEKT_TYPE_RATIONAL, 1, pair), 0);
    EXPECT_EQ(pair[0], 300u);
    EXPECT_EQ(pair[1], 1u);
    // The host's own refusals, for a type other than the tag's and for an index past its single
    // value, are passed on as they are.
    EXPECT_EQ(VekPdaPageGetData(page_, resolution, 0, VEKT_TYPE_LONG, 1, pair), VEKT_ERR_TYPE);
    EXPECT_EQ(VekPdaPageGetData(page_, resolution, 1, VEKT_TYPE_RATIONAL, 1, pair), VEKT_ERR_RANGE);
    // The flags decide whether the data come from the host or the stream, so a failure to get them
    // ends the call. Like the other host errors it is returned but not recorded in the document.
    VektTestFailCall(VEKT_ORD_TAG_GET_FLAGS, 1, -66);
    EXPECT_EQ(VekPdaPageGetData(page_, resolution, 0, VEKT_TYPE_RATIONAL, 1, pair), -66);
    EXPECT_EQ(VekPdaError(doc_.document), 0);
    EXPECT_TRUE(doc_.io.Calls().empty());
}

TEST_F(ReadData, StreamTagDataAreReadFromTheTagValuePlusTheOffset) {
    Tag inStream = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
    ASSERT_EQ(VektTagListAdd(VekPdaPageTags(page_), inStream), 0);
    VektTagSetValue(inStream, 5);
    VektTagSetFlags(inStream, VEKT_FLAG_IN_STREAM);
    char bytes[7] = {};
    // The start is 5 + 16 = 21, counted from the beginning of the stream. The count is in bytes
    // whatever the type: 7 bytes are delivered although the type is a short.
    EXPECT_EQ(VekPdaPageGetData(page_, inStream, 16, VEKT_TYPE_SHORT, 7, bytes), 0);
    const std::string file = doc_.File();
    EXPECT_EQ(std::string(bytes, 7), file.substr(21, 7));
    ASSERT_EQ(doc_.io.Count(IoSlot::Seek), 1);
    EXPECT_EQ(doc_.io.CallsOf(IoSlot::Seek)[0].args[0], 21);
    EXPECT_EQ(doc_.io.CallsOf(IoSlot::Seek)[0].args[1], VEK_SEEK_SET);
    EXPECT_EQ(VekPdaError(doc_.document), 0);

    doc_.io.FailCall(IoSlot::Seek, 1, -77);
    EXPECT_EQ(VekPdaPageGetData(page_, inStream, 0, VEKT_TYPE_SHORT, 7, bytes), ERR_SEEK);
    EXPECT_EQ(VekPdaError(doc_.document), ERR_SEEK);
    // After a failed seek the position is marked unknown, which makes the next transfer seek again
    // instead of trusting the old value.
    EXPECT_EQ(doc_.document->currentPosition, -1);
    doc_.io.FailCall(IoSlot::Read, 1, -78);
    EXPECT_EQ(VekPdaPageGetData(page_, inStream, 0, VEKT_TYPE_SHORT, 7, bytes), -78);
    EXPECT_EQ(VekPdaError(doc_.document), -78);
    // Three of the seven bytes arrive; a partial delivery counts as a failure.
    doc_.io.ShortRead(1, 3);
    EXPECT_EQ(VekPdaPageGetData(page_, inStream, 0, VEKT_TYPE_SHORT, 7, bytes), ERR_READ_SHORT);
    EXPECT_EQ(VekPdaError(doc_.document), ERR_READ_SHORT);
    // Page reads go on from their own position.
    EXPECT_EQ(Read(2000), data_);
}

} // namespace
