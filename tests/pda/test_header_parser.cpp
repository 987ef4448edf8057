// test_header_parser.cpp - the header parser seen through document open over the scripted table:
// the description and positions it leaves, the calls it makes, and every failure it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_setup.h"
#include "driver/document.h"
#include "pda_text.h"
#include "platform.h"
#include "scripted_io.h"
#include "vekpda.h"

using vektest::Block;
using vektest::Digits;
using vektest::Extension;
using vektest::IoSlot;
using vektest::kEndOfPage;
using vektest::kFormFeed;
using vektest::LongLine;
using vektest::ShortLine;
using vektest::StoredFields;

namespace {

// The name set on the document and the key under which the scripted table holds the bytes, so both
// must use this constant for an open to find the file.
const char* const kName = "page.pda";

// Each test gets a fresh document wired to its own scripted stream table. What the parser leaves
// is read straight from the document's fields, and its stream calls from io_.
class Parser : public ::testing::Test {
  protected:
    // The order matters: the document must exist before the table can be installed in it, and both
    // the table and the name must be in place before an open.
    void SetUp() override {
        ASSERT_EQ(VekPdaNew(&document_), 0);
        io_.Install(document_);
        ASSERT_EQ(vektest::SetNarrowName(document_, kName), 0);
    }
    // Runs before the fixture's members are destroyed, so io_ still exists if freeing the document
    // makes a stream call.
    void TearDown() override { VekPdaFree(document_); }
    // Replaces the whole file, then opens it, which runs the header parser. A test that opens
    // twice closes the document in between.
    int32_t Open(const std::string& bytes) {
        io_.SetFile(kName, bytes);
        return VekPdaDocOpen(document_);
    }
    // Also used after a failed open: the page description stays readable when the parser has
    // refused the header.
    const PageInfo& Info() const { return *document_->pageInfo; }

    vektest::ScriptedIo io_;
    PdaDocument* document_ = nullptr;
};

// A page whose stored fields are multiples of every divisor used below.
const StoredFields kPage = {'2', 120, 240, 4 * 1728, 4 * 2200, 4, '0'};
// Page data to follow a header: one framed block, the end-of-page byte and a form feed. The parser
// is expected to stop in front of it, at dataStart.
const std::string kData = Block("abc") + kEndOfPage + kFormFeed;

// Changes the kind, divisor and fill digit on a copy and leaves the stored geometry alone. The
// same stored numbers thus give other sizes: width 6912 is 1728 at divisor 4 and 1152 at divisor
// 6.
StoredFields With(StoredFields f, char kind, uint32_t divisor, char fill) {
    f.kind = kind;
    f.divisor = divisor;
    f.fill = fill;
    return f;
}

// The values expected after parsing, that is, after division. One resolution serves for both axes,
// because the line holds a single divisor from which both come.
struct Description {
    uint8_t kind;
    uint32_t x, y, width, height;
    uint16_t resolution;
    uint8_t fillOrder;
};

// One stream that must parse. headerPosition is where the record describing the page begins, past
// any skipped records; dataStart is the offset just after that record's header.
struct ParseCase {
    const char* name;
    std::string bytes;
    Description expected;
    int32_t headerPosition;
    int32_t dataStart;
};

// Each field is divided by the divisor with the remainder dropped, and the resolution is 1200 over
// the divisor. At divisor 6 the stored height 8800 gives 1466 and the resolution is 200. Offsets
// are written as sums of their parts: a short line is 25 characters plus LF, hence 26, and an
// extension is a comma, four length digits and its content, hence 5 plus the content's length.
std::vector<ParseCase> ParseCases() {
    const std::string line = ShortLine(kPage) + "\n";
    // Cuts off the last character, the fill digit. The line still parses, its data starts at 25,
    // and the expected fill order is 155, not the 1 or 2 that the digits 0 and 1 give.
    const std::string line24 = ShortLine(kPage).substr(0, 24) + "\n";
    // A whole record to be skipped: a kind-3 line, two blocks and the end byte. It is used twice
    // in a row to show that skipping repeats until a record of another kind is found.
    const std::string kind3 = "3" + Digits(7, 30) + "\n" + Block("xy") + Block("z") + kEndOfPage;
    // A kind-0 line that the ZP extension turns into a record to pass over. It is 25 + 7 + 1 = 33
    // bytes long, which is the first term of the offsets expected below.
    const std::string zp = ShortLine(With(kPage, '0', 4, '0')) + Extension("ZP") + "\n";
    return {
        {"Kind2At300Dpi", line + kData, {2, 30, 60, 1728, 2200, 300, 1}, 0, 26},
        {"Kind1Divisor6Fill1",
         ShortLine(With(kPage, '1', 6, '1')) + "\n" + kData,
         {1, 20, 40, 1152, 1466, 200, 2},
         0,
         26},
        // Positions 21-22 of a long line are ignored ("12" would be read as divisor 12 in the
        // short form); the divisor stands at 23-24 and the fill digit at 25.
        {"Line26ReadsDivisorAndFillOneLater",
         LongLine(With(kPage, '0', 8, '1'), 26, "12") + "\n" + kData,
         {0, 15, 30, 864, 1100, 150, 2},
         0,
         27},
        {"Line60IsTheLongest",
         LongLine(With(kPage, '0', 3, '0'), 60) + "\n" + kData,
         {0, 40, 80, 2304, 2933, 400, 1},
         0,
         61},
        {"Line24HasNoFillDigit", line24 + kData, {2, 30, 60, 1728, 2200, 300, 155}, 0, 25},
        {"FillDigitOtherThan0And1IsTheFillOrder",
         ShortLine(With(kPage, '2', 4, '7')) + "\n",
         {2, 30, 60, 1728, 2200, 300, 7},
         0,
         26},
        {"Divisor00IsTakenAs4",
         ShortLine(With(kPage, '2', 0, '0')) + "\n",
         {2, 30, 60, 1728, 2200, 300, 1},
         0,
         26},
        {"Divisor12Is100Dpi",
         ShortLine(With(kPage, '2', 12, '0')) + "\n",
         {2, 10, 20, 576, 733, 100, 1},
         0,
         26},
        // Only the kind character: the defaults; the fill order of a fresh document is 1.
        {"KindCharacterAlone", "1\n" + kData, {1, 0, 0, 2560, 0, 300, 1}, 0, 2},
        {"FormFeedHeader", std::string(1, kFormFeed) + kData, {155, 0, 0, 2560, 0, 300, 1}, 0, 1},
        {"ExtensionOtherThanZPIsIgnored",
         ShortLine(kPage) + Extension("ZQ") + Extension("ZPZ") + Extension("") +
             Extension(std::string(3000, 'e')) + "\n" + kData,
         {2, 30, 60, 1728, 2200, 300, 1},
         0,
         26 + 7 + 8 + 5 + 3005},
        {"ZPExtensionPassesTheRecordOver",
         zp + Block("data") + kEndOfPage + line + kData,
         {2, 30, 60, 1728, 2200, 300, 1},
         33 + 8 + 1,
         33 + 8 + 1 + 26},
        {"ZPPassesOverWhateverTheKindCharacter",
         "9" + Extension("ZP") + "\n" + std::string(1, kEndOfPage) + line,
         {2, 30, 60, 1728, 2200, 300, 1},
         10,
         36},
        // A kind-3 record with a long line does not make the next, short line long.
        {"Kind3RecordsAreSkippedBlockByBlock",
         kind3 + kind3 + line24,
         {2, 30, 60, 1728, 2200, 300, 155},
         2 * static_cast<int32_t>(kind3.size()),
         2 * static_cast<int32_t>(kind3.size()) + 25},
        // A block longer than the parser's buffer, and a length field with a non-digit, which
        // delivers nothing and lets the skip go on.
        {"Kind3BlockLongerThan2048AndNonDigitLength",
         "3\n" + Block(std::string(5000, 'b')) + "00x1" + Block("") + kEndOfPage + line,
         {2, 30, 60, 1728, 2200, 300, 1},
         2 + 5004 + 4 + 4 + 1,
         2 + 5004 + 4 + 4 + 1 + 26},
    };
}

// Binds the fixture to the table of streams that parse, one test for each entry.
class ParseTable : public Parser, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTable, FillsTheDescriptionAndThePositions) {
    const ParseCase& c = GetParam();
    // The checks that follow mean something only after a successful open, so a failure here ends
    // the case.
    ASSERT_EQ(Open(c.bytes), VEK_OK);
    const PageInfo& info = Info();
    EXPECT_EQ(info.compressionKind, c.expected.kind);
    EXPECT_EQ(info.xPosition, c.expected.x);
    EXPECT_EQ(info.yPosition, c.expected.y);
    EXPECT_EQ(info.width, c.expected.width);
    EXPECT_EQ(info.height, c.expected.height);
    EXPECT_EQ(info.xResolution, c.expected.resolution);
    EXPECT_EQ(info.yResolution, c.expected.resolution);
    EXPECT_EQ(info.fillOrder, c.expected.fillOrder);
    EXPECT_EQ(document_->headerPosition, c.headerPosition);
    EXPECT_EQ(document_->dataStart, c.dataStart);
    // Opening also measures the stream, which moves it to the end. It must be brought back, or the
    // first read of page data would start in the wrong place.
    EXPECT_EQ(document_->currentPosition, c.dataStart);
    EXPECT_EQ(document_->endPosition, static_cast<int32_t>(c.bytes.size()));
    // Zero marks a document opened on an existing stream; one created on a new stream has 1.
    EXPECT_EQ(document_->writeMode, 0u);
    EXPECT_EQ(VekPdaError(document_), 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, ParseTable, ::testing::ValuesIn(ParseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // GoogleTest builds the test's name from this, so the names in the
                             // table must be unique and hold only letters, digits and underscores.
                             return info.param.name;
                         });

// One stream that must be refused, with the status expected both from the open and from the
// document's error record.
struct FailureCase {
    const char* name;
    std::string bytes;
    int32_t status;
};

// The status tells a stream that ran out from bytes that are wrong. The kind is judged only once
// the line is complete: "7" alone is a short read, while "7" with its LF is a bad format. Line
// lengths are tested just beside the accepted ones: 2 and 23 characters fail where 1 and 24 parse,
// and 61 fails where 60 parses. A skipped record with nothing behind it is a short read, because
// the parser goes on looking for the next header.
std::vector<FailureCase> FailureCases() {
    const std::string line = ShortLine(kPage);
    return {
        {"EmptyStream", "", ERR_READ_SHORT},
        {"EndsBeforeTheLineEnds", "7", ERR_READ_SHORT},
        {"KindCharacterNotADigit", "7\n", ERR_BAD_FORMAT},
        {"Kind4", "4" + line.substr(1) + "\n", ERR_BAD_FORMAT},
        {"SixtyOneBytesWithoutTerminator", "0" + std::string(60, '1') + "\n", ERR_BAD_FORMAT},
        {"TerminatorNeitherCommaNorLineFeed", line + "X", ERR_BAD_FORMAT},
        {"ByteAfterExtensionNeitherCommaNorLineFeed", line + Extension("ab") + "\r\n",
         ERR_BAD_FORMAT},
        {"ExtensionLengthNotFourDigits", line + ",00a2ab\n", ERR_BAD_FORMAT},
        {"ExtensionEndsEarly", line + ",0009abc", ERR_READ_SHORT},
        {"LineOfTwoCharacters", "01\n", ERR_BAD_FORMAT},
        {"LineOfTwentyThreeCharacters", line.substr(0, 23) + "\n", ERR_BAD_FORMAT},
        {"OnlyKind3Records", "3\n" + Block("a") + kEndOfPage + "3\n" + kEndOfPage, ERR_READ_SHORT},
        {"Kind3EndsInsideABlock", "3\n0005ab", ERR_READ_SHORT},
        {"Kind3EndsInsideALengthField", "3\n00", ERR_READ_SHORT},
        {"PageTurnedKind3ByZPWithNothingAfter", line + Extension("ZP") + "\n", ERR_READ_SHORT},
    };
}

// Binds the fixture to the table of streams that must be refused.
class ParseFailure : public Parser, public ::testing::WithParamInterface<FailureCase> {};

// A refused header must not leave a stream behind: the handle goes back to -1 and exactly one
// close is made. The error stays on the document after that close, so the caller can still ask for
// it.
TEST_P(ParseFailure, ClosesTheDocumentAndRecordsTheStatus) {
    const FailureCase& c = GetParam();
    EXPECT_EQ(Open(c.bytes), c.status);
    EXPECT_EQ(VekPdaError(document_), c.status);
    EXPECT_EQ(document_->handle, -1);
    EXPECT_EQ(io_.OpenStreams(), 0);
    EXPECT_EQ(io_.Count(IoSlot::Close), 1);
    // An existing file that does not parse is neither created anew nor written.
    EXPECT_EQ(io_.Count(IoSlot::Open), 0);
    EXPECT_EQ(io_.Count(IoSlot::Write), 0);
    EXPECT_EQ(io_.FileText(kName), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Headers, ParseFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return info.param.name;
                         });

// The line is cut to 23 characters, one short of the accepted 24. The stored numbers reach the
// description before the divisor is found wanting, so x is still 120 and not the 30 that divisor 4
// would make of it.
TEST_F(Parser, AMissingDivisorFailsWithTheFieldsLeftUndivided) {
    ASSERT_EQ(Open(ShortLine(kPage).substr(0, 23) + "\n"), ERR_BAD_FORMAT);
    EXPECT_EQ(Info().xPosition, kPage.x);
    EXPECT_EQ(Info().width, kPage.width);
    EXPECT_EQ(Info().height, kPage.height);
}

// The fill order outlives a close and the next open of the same document. The first header sets it
// to 2 with fill digit 1; the two headers without fields then restore the default width of 2560
// but must leave the 2 alone.
TEST_F(Parser, ALineWithoutFieldsLeavesTheFillOrderAsItWas) {
    ASSERT_EQ(Open(ShortLine(With(kPage, '0', 4, '1')) + "\n"), VEK_OK);
    ASSERT_EQ(Info().fillOrder, 2);
    for (const std::string& bytes : {std::string("0\n"), std::string(1, kFormFeed)}) {
        VekPdaDocClose(document_);
        ASSERT_EQ(Open(bytes), VEK_OK);
        EXPECT_EQ(Info().fillOrder, 2);
        EXPECT_EQ(Info().width, 2560u);
    }
}

// One Read per header byte, then the seek to the end and the seek back; nothing read ahead.
TEST_F(Parser, ReadsTheHeaderOneByteACallThenSeeksToTheEndAndBack) {
    // The header is 25 + 7 + 1 = 33 bytes, which is the offset the last seek must return to. The
    // data behind it gives the parser something it could wrongly read ahead into.
    const std::string bytes = ShortLine(kPage) + Extension("ab") + "\n" + kData;
    ASSERT_EQ(Open(bytes), VEK_OK);
    std::vector<std::pair<IoSlot, int64_t>> expected = {{IoSlot::OpenURL, 0x20000},
                                                        {IoSlot::Seek, 0}};
    // Single-byte reads let the parser stop exactly at the terminator, whatever the length of the
    // line. The extension's length and content have known sizes and are read in one call each.
    for (int i = 0; i < 26; ++i) {
        expected.push_back({IoSlot::Read, 1}); // kind, 24 digits, the ","
    }
    expected.push_back({IoSlot::Read, 4});
    expected.push_back({IoSlot::Read, 2});
    expected.push_back({IoSlot::Read, 1}); // LF
    expected.push_back({IoSlot::Seek, 0});
    expected.push_back({IoSlot::Seek, 33});
    // Must hold before the loop, which indexes the recorded calls by the expected count.
    ASSERT_EQ(io_.Calls().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(io_.Calls()[i].slot, expected[i].first) << "call " << i;
        EXPECT_EQ(io_.Calls()[i].args[0], expected[i].second) << "call " << i;
    }
    // The loop above compares just the first argument, and the seek to the start and the seek to
    // the end both have offset 0. The second argument tells them apart.
    const std::vector<vektest::IoCall> seeks = io_.CallsOf(IoSlot::Seek);
    EXPECT_EQ(seeks[0].args[1], VEK_SEEK_SET);
    EXPECT_EQ(seeks[1].args[1], VEK_SEEK_END);
    EXPECT_EQ(seeks[2].args[1], VEK_SEEK_SET);
}

// Content longer than the 2048-byte buffer is read in full pieces and a rest: 5000 = 2048 + 2048 +
// 904. The 4 in front is the length field and the final 1 is the LF.
TEST_F(Parser, ReadsExtensionContentInPiecesOfItsBuffer) {
    ASSERT_EQ(Open(ShortLine(kPage) + Extension(std::string(5000, 'e')) + "\n"), VEK_OK);
    std::vector<int64_t> counts;
    for (const vektest::IoCall& call : io_.CallsOf(IoSlot::Read)) {
        counts.push_back(call.args[0]);
    }
    counts.erase(counts.begin(), counts.begin() + 26); // the line, one byte a call
    EXPECT_EQ(counts, (std::vector<int64_t>{4, 2048, 2048, 904, 1}));
    EXPECT_EQ(document_->dataStart, 26 + 5005);
}

// The reads in order: the kind and LF, then the block as 1 + 3 length digits and 5 content bytes,
// then the end byte, then the form feed that is the next header. The first length byte is read
// alone because an end-of-page byte may stand in its place. The second header is at 2 + 9 + 1 =
// 12.
TEST_F(Parser, SkipsAKind3BlockWithReadsOfOneThreeAndItsLength) {
    ASSERT_EQ(Open("3\n" + Block("hello") + kEndOfPage + std::string(1, kFormFeed)), VEK_OK);
    std::vector<int64_t> counts;
    for (const vektest::IoCall& call : io_.CallsOf(IoSlot::Read)) {
        counts.push_back(call.args[0]);
    }
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 1, 3, 5, 1, 1}));
    EXPECT_EQ(document_->headerPosition, 12);
}

// With no data after the header, the end and dataStart are both 26, so the stream already stands
// where it should and a third seek would be needless.
TEST_F(Parser, NoSeekBackWhenTheStreamEndsWithTheHeader) {
    ASSERT_EQ(Open(ShortLine(kPage) + "\n"), VEK_OK);
    const std::vector<vektest::IoCall> seeks = io_.CallsOf(IoSlot::Seek);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[1].args[1], VEK_SEEK_END);
    EXPECT_EQ(document_->endPosition, 26);
    EXPECT_EQ(document_->currentPosition, 26);
}

// A negative read passes unchanged and leaves no valid position; a short one is -4415 with the
// position advanced by what was asked.
struct ReadFault {
    const char* name;
    // Counted from 1. In the stream used here, reads 1 to 25 take the line, 26 the comma, 27 the
    // extension's length and 28 its content.
    int nthRead;
    bool shortRead;
    // For a negative read this is also the value injected, which shows that the parser does not
    // translate it.
    int32_t status;
    // Where the document believes it stands afterwards. A short read of the length gives 26 + 4 =
    // 30, and one of the content 30 + 4 = 34, although fewer bytes arrived.
    int32_t position;
};

class ParserReadFault : public Parser, public ::testing::WithParamInterface<ReadFault> {};

// The fault has to be set before the open, since the open itself makes the reads.
TEST_P(ParserReadFault, FailsWithTheReadsOutcome) {
    const ReadFault& c = GetParam();
    if (c.shortRead) {
        io_.ShortRead(c.nthRead, 0);
    } else {
        io_.FailCall(IoSlot::Read, c.nthRead, c.status);
    }
    EXPECT_EQ(Open(ShortLine(kPage) + Extension("abcd") + "\n"), c.status);
    EXPECT_EQ(document_->currentPosition, c.position);
    EXPECT_EQ(VekPdaError(document_), c.status);
    EXPECT_EQ(io_.OpenStreams(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ParserReadFault,
    ::testing::Values(ReadFault{"NegativeFirst", 1, false, -1, -1},
                      ReadFault{"NegativeInLine", 9, false, -777, -1},
                      ReadFault{"ShortKind", 1, true, ERR_READ_SHORT, 1},
                      ReadFault{"ShortExtensionLength", 27, true, ERR_READ_SHORT, 30},
                      ReadFault{"ShortExtensionContent", 28, true, ERR_READ_SHORT, 34}),
    [](const ::testing::TestParamInfo<ReadFault>& info) { return info.param.name; });

// Failing the second and then the third allocation hits each of the parser's two buffers in turn.
// Unlike a header that does not parse, this failure keeps the stream open, so the caller must
// close the document itself. No read is made, because the buffers are asked for first.
TEST_F(Parser, WorkBufferWithoutMemoryLeavesTheStreamOpen) {
    // The name takes one block before the parser asks for its buffers.
    for (uint32_t nth : {2u, 3u}) {
        SCOPED_TRACE(nth);
        io_.SetFile(kName, ShortLine(kPage) + "\n");
        plat::TestFailAllocation(nth);
        EXPECT_EQ(VekPdaDocOpen(document_), ERR_NO_MEMORY);
        // Disarms the failure before anything else runs, so that later allocations are not
        // affected.
        plat::TestFailAllocation(0);
        EXPECT_EQ(VekPdaError(document_), ERR_NO_MEMORY);
        EXPECT_GE(document_->handle, 0);
        EXPECT_EQ(io_.OpenStreams(), 1);
        EXPECT_EQ(io_.Count(IoSlot::Read), 0);
        VekPdaDocClose(document_);
        EXPECT_EQ(io_.OpenStreams(), 0);
        // Empties the record so that the counts in the second round cover that round alone.
        io_.ClearCalls();
    }
}

} // namespace
