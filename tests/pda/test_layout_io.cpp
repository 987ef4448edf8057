// test_layout_io.cpp - the layout's reads and writes over the scripted table: the framed-block
// reader, the exact-count reader and writer, the digit parser, positioning, and the header
// writer and rewriter with their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_setup.h"
#include "driver/document.h"
#include "pda/pda_layout.h"
#include "pda_text.h"
#include "scripted_io.h"
#include "vekpda.h"

using vektest::Block;
using vektest::Extension;
using vektest::IoSlot;
using vektest::kEndOfPage;
using vektest::kFormFeed;
using vektest::LongLine;
using vektest::ShortLine;
using vektest::StoredFields;

namespace {

// Serves as the document's name and as the file's key in the scripted table; tests rely on both
// being the same.
const char* const kName = "layout.pda";

// Calls the layout functions directly on an open document. Tests check three things against each
// other: the returned status, the positions the document keeps, and the calls and bytes the
// scripted table has seen.
class Layout : public ::testing::Test {
  protected:
    // The stream table goes into the new document before any open, so each stream call that
    // follows can be recorded and made to fail.
    void SetUp() override {
        ASSERT_EQ(VekPdaNew(&document_), 0);
        io_.Install(document_);
        ASSERT_EQ(vektest::SetNarrowName(document_, kName), 0);
    }
    void TearDown() override { VekPdaFree(document_); }
    // An open document whose page data, after a form-feed header, is `data`; the position
    // stands at 1 and the call record is empty.
    void OpenOnData(const std::string& data) {
        // The form feed is the shortest header that parses, a single byte. Expected positions in
        // these tests are therefore 1 plus the bytes consumed.
        io_.SetFile(kName, std::string(1, kFormFeed) + data);
        ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
        ASSERT_EQ(document_->currentPosition, 1);
        // Drops the calls made by the open, so the recorded reads and seeks are those of the
        // function under test.
        io_.ClearCalls();
    }
    // A document created on a new, empty stream at position 0.
    void Create() {
        // Creates a stream only if the table has no file of this name; an existing one would be
        // parsed instead. The check of writeMode catches that mix-up.
        ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
        ASSERT_EQ(document_->writeMode, 1u);
        io_.ClearCalls();
    }
    // Lists the byte count asked for in each read, in call order. It shows how a result was put
    // together, which the returned data alone cannot.
    std::vector<int64_t> ReadCounts() const {
        std::vector<int64_t> counts;
        for (const vektest::IoCall& call : io_.CallsOf(IoSlot::Read)) {
            counts.push_back(call.args[0]);
        }
        return counts;
    }
    // Parses the stream as it now stands, as a new open does.
    int32_t Reopen() {
        // Closing comes first because the document still holds the stream it wrote. The open that
        // follows then parses the written bytes, which makes it an independent check of the
        // writers.
        VekPdaDocClose(document_);
        return VekPdaDocOpen(document_);
    }

    vektest::ScriptedIo io_;
    PdaDocument* document_ = nullptr;
    // Bytes of the current block not yet delivered. The caller keeps it between calls to
    // PdaReadBlock; at 0 the next call starts with a new length field.
    int32_t remainder_ = 0;
    char buffer_[16] = {};
};

// The recorded reads fall into groups by call: 1, 3, 3 for the length and the first part; 2 for
// the rest; 1, 3, 2 for the second block; 1 for the end byte. A call never joins two blocks, so a
// caller must expect fewer bytes than it asked for even in the middle of a page.
TEST_F(Layout, ABlockLargerThanTheRequestIsDeliveredAcrossCalls) {
    OpenOnData(Block("abcde") + Block("fg") + kEndOfPage);
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 3), 3);
    EXPECT_EQ(std::string(buffer_, 3), "abc");
    EXPECT_EQ(remainder_, 2);
    // The rest of the block, without a length field, and never into the next block.
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), 2);
    EXPECT_EQ(std::string(buffer_, 2), "de");
    EXPECT_EQ(remainder_, 0);
    // With nothing left of the first block, this call reads a fresh length field, 0002, and gets
    // the whole second block.
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), 2);
    EXPECT_EQ(std::string(buffer_, 2), "fg");
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), ERR_END_OF_DATA);
    EXPECT_EQ(ReadCounts(), (std::vector<int64_t>{1, 3, 3, 2, 1, 3, 2, 1}));
    EXPECT_EQ(document_->currentPosition, 1 + 9 + 6 + 1); // the end byte is consumed
}

// A bad length field is no error to the reader: it returns 0 with the position moved from 1 to 5.
// The next call takes the following four bytes as a length and finds the block "xy". The parser's
// skipping of kind-3 records depends on this.
TEST_F(Layout, ALengthWithANonDigitDeliversNothingAfterConsumingFourBytes) {
    OpenOnData("0a01" + Block("xy"));
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), 0);
    EXPECT_EQ(document_->currentPosition, 5);
    EXPECT_EQ(remainder_, 0);
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), 2);
    EXPECT_EQ(std::string(buffer_, 2), "xy");
}

// Zero bytes delivered does not mean the end of the page. That has its own status,
// ERR_END_OF_DATA, so a loop that stops at 0 would lose what follows an empty block. The content
// read is still made, with a count of 0.
TEST_F(Layout, AnEmptyBlockDeliversNothingInThreeReads) {
    OpenOnData(Block("") + kEndOfPage);
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), 0);
    EXPECT_EQ(ReadCounts(), (std::vector<int64_t>{1, 3, 0}));
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), ERR_END_OF_DATA);
}

struct BlockFault {
    const char* name;
    // Counts from 1 within the block: the first length byte, the other three, then the content.
    int nthRead;
    bool shortRead;
    int32_t status;
    // The block starts at position 1. A short length read therefore ends at 1 + 1 + 3 = 5 and a
    // short content read at 5 + 5 = 10, while a negative read leaves -1.
    int32_t position;
};

// Binds the layout fixture to the table of read faults.
class BlockReadFault : public Layout, public ::testing::WithParamInterface<BlockFault> {};

// The fault is set after the open, so its number counts the block's own reads and not those of the
// header.
TEST_P(BlockReadFault, ReturnsTheReadsOutcome) {
    const BlockFault& c = GetParam();
    OpenOnData(Block("abcde"));
    if (c.shortRead) {
        io_.ShortRead(c.nthRead, 1);
    } else {
        io_.FailCall(IoSlot::Read, c.nthRead, c.status);
    }
    EXPECT_EQ(PdaReadBlock(document_, &remainder_, buffer_, 10), c.status);
    EXPECT_EQ(document_->currentPosition, c.position);
    EXPECT_EQ(VekPdaError(document_), 0); // the reader records nothing
}

INSTANTIATE_TEST_SUITE_P(Reads, BlockReadFault,
                         ::testing::Values(BlockFault{"NegativeFirstByte", 1, false, -9, -1},
                                           BlockFault{"NegativeLength", 2, false, -9, -1},
                                           BlockFault{"NegativeContent", 3, false, ERR_READ, -1},
                                           BlockFault{"ShortLength", 2, true, ERR_READ_SHORT, 5},
                                           BlockFault{"ShortContent", 3, true, ERR_READ_SHORT, 10}),
                         [](const ::testing::TestParamInfo<BlockFault>& info) {
                             return info.param.name;
                         });

// Two bytes take the position from 1 to 3. The next read asks for 5 where a single byte is left
// and still moves the position to 8, past the end of the four-byte stream. After a short read the
// position tells what was asked, not what arrived.
TEST_F(Layout, ExactReadAdvancesByTheCountAskedWhateverCame) {
    OpenOnData("abc");
    EXPECT_EQ(PdaReadExact(document_, buffer_, 2), VEK_OK);
    EXPECT_EQ(document_->currentPosition, 3);
    EXPECT_EQ(PdaReadExact(document_, buffer_, 5), ERR_READ_SHORT);
    EXPECT_EQ(document_->currentPosition, 8);
    EXPECT_EQ(ReadCounts(), (std::vector<int64_t>{2, 5}));
}

// The end is the highest position written so far. Six bytes set it to 6; going back to 1 and
// writing two leaves the position at 3 and the end at 6.
TEST_F(Layout, ExactWriteMovesThePositionAndRaisesTheEnd) {
    Create();
    EXPECT_EQ(PdaWriteExact(document_, "abcdef", 6), 0); // the table's Write result
    EXPECT_EQ(document_->currentPosition, 6);
    EXPECT_EQ(document_->endPosition, 6);
    ASSERT_EQ(PdaSeekTo(document_, 1), VEK_OK);
    EXPECT_EQ(PdaWriteExact(document_, "XY", 2), 0);
    EXPECT_EQ(document_->currentPosition, 3);
    EXPECT_EQ(document_->endPosition, 6); // not lowered
    // A count of 0 succeeds without reaching the stream, which is why two writes are recorded
    // after three calls.
    EXPECT_EQ(PdaWriteExact(document_, "", 0), 0);
    EXPECT_EQ(io_.Count(IoSlot::Write), 2);
    // The number counts from here, so 1 means the next write. Its result comes back unchanged, the
    // position becomes unknown, and the end stays, since nothing was added.
    io_.FailCall(IoSlot::Write, 1, -31);
    EXPECT_EQ(PdaWriteExact(document_, "z", 1), -31);
    EXPECT_EQ(document_->currentPosition, -1);
    EXPECT_EQ(document_->endPosition, 6);
    EXPECT_EQ(io_.FileText(kName), "aXYdef");
}

// The document's own position decides whether the stream is asked at all. That saves calls, but it
// makes a correct position essential: a wrong one would suppress a seek that is needed.
TEST_F(Layout, SeeksOnlyWhenThePositionDiffers) {
    OpenOnData("abcdef");
    EXPECT_EQ(PdaSeekTo(document_, 1), VEK_OK);
    EXPECT_EQ(io_.Count(IoSlot::Seek), 0);
    EXPECT_EQ(PdaSeekTo(document_, 4), VEK_OK);
    ASSERT_EQ(io_.Count(IoSlot::Seek), 1);
    EXPECT_EQ(io_.Calls()[0].args[0], 4);
    EXPECT_EQ(io_.Calls()[0].args[1], VEK_SEEK_SET);
    EXPECT_EQ(document_->currentPosition, 4);
    // A failed seek leaves the position unknown, and from an unknown position the next seek is
    // made even to the target it had before.
    io_.FailCall(IoSlot::Seek, 1, -3);
    EXPECT_EQ(PdaSeekTo(document_, 4), VEK_OK);
    // This is the seek that fails, because the call before it was already at its target and used
    // up no stream call. The table's -3 is reported as ERR_SEEK, unlike a failed read or write,
    // whose value is passed through.
    EXPECT_EQ(PdaSeekTo(document_, 2), ERR_SEEK);
    EXPECT_EQ(document_->currentPosition, -1);
    EXPECT_EQ(PdaSeekTo(document_, 4), VEK_OK);
    // The failed seek counts too: the calls were to 4, to 2, and to 4 again.
    EXPECT_EQ(io_.Count(IoSlot::Seek), 3);
    EXPECT_EQ(document_->currentPosition, 4);
    // A stream that lands elsewhere than asked is at no known position either.
    io_.WrongSeek(1, 5);
    EXPECT_EQ(PdaSeekTo(document_, 1), ERR_SEEK);
    EXPECT_EQ(document_->currentPosition, -1);
    // A negative target is never sought: no stream position is negative.
    io_.ClearCalls();
    EXPECT_EQ(PdaSeekTo(document_, -1), ERR_SEEK);
    // A status passed on by mistake as a target is refused in the same way as -1.
    EXPECT_EQ(PdaSeekTo(document_, ERR_SEEK), ERR_SEEK);
    EXPECT_EQ(io_.Count(IoSlot::Seek), 0);
}

// Reads and writes from an unknown position leave it unknown, whatever they move.
TEST_F(Layout, AnUnknownPositionStaysUnknown) {
    // The failed seek sets the position to -1. Simply adding the two bytes read would make it 1,
    // which looks valid and could suppress a later seek; it has to stay -1.
    OpenOnData("abcdef");
    io_.FailCall(IoSlot::Seek, 1, -3);
    EXPECT_EQ(PdaSeekTo(document_, 3), ERR_SEEK);
    char buffer[2];
    EXPECT_EQ(PdaReadExact(document_, buffer, 2), VEK_OK);
    EXPECT_EQ(document_->currentPosition, -1);
    EXPECT_EQ(PdaWriteExact(document_, "zz", 2), 0);
    EXPECT_EQ(document_->currentPosition, -1);
}

// One text with the number of characters to parse. The value column holds either the parsed number
// or the refusal, as the function returns both in the same integer.
struct DigitsCase {
    const char* text;
    int count;
    int32_t value;
};

// A count of 0 or below gives 0 without looking at the text. "/" and ":" are the neighbours of "0"
// and "9" in ASCII, so they catch a range check that is off by one at either end.
TEST(ParseDigits, ValueOrRefusal) {
    const DigitsCase cases[] = {
        {"0042", 4, 42},
        {"99999", 5, 99999},
        {"7", 1, 7},
        {"12", 0, 0},
        {"12", -1, 0},
        {"12a4", 4, ERR_BAD_FORMAT},
        {"/", 1, ERR_BAD_FORMAT},
        {":", 1, ERR_BAD_FORMAT},
        {" 1", 2, ERR_BAD_FORMAT},
    };
    for (const DigitsCase& c : cases) {
        EXPECT_EQ(PdaParseDigits(c.text, c.count), c.value) << c.text << " " << c.count;
    }
}

// The length-field parser of the read path against the digit loop: every value of every pair
// of the four bytes, the other two digits.
TEST(ParseDigits, ALengthFieldReadsAsTheDigitLoopDoesForEveryTwoBytes) {
    // Six pairs of places with 65536 combinations each make 393216 fields. Varying two bytes at
    // once can expose an error in one byte that is hidden by another, which varying single bytes
    // would miss.
    for (int first = 0; first < kPdaLengthDigits; ++first) {
        for (int second = first + 1; second < kPdaLengthDigits; ++second) {
            for (int a = 0; a < 256; ++a) {
                for (int b = 0; b < 256; ++b) {
                    // The starting bytes are all digits, so whether the field is refused depends
                    // on the two replaced bytes alone.
                    unsigned char field[kPdaLengthDigits] = {'3', '0', '7', '9'};
                    field[first] = static_cast<unsigned char>(a);
                    field[second] = static_cast<unsigned char>(b);
                    const int32_t loop =
                        PdaParseDigits(reinterpret_cast<const char*>(field), kPdaLengthDigits);
                    // Stops at the first difference; carrying on could report a single fault many
                    // thousands of times.
                    ASSERT_EQ(PdaLengthField(field), loop)
                        << "bytes " << first << "=" << a << " " << second << "=" << b;
                }
            }
        }
    }
}

// Builds a description from a zeroed PageInfo. One resolution goes to both axes, since that is
// what a parsed header always has; a test that needs them to differ changes yResolution
// afterwards.
PageInfo Description(uint8_t kind, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                     uint16_t resolution, uint8_t fillOrder) {
    PageInfo info{};
    info.compressionKind = kind;
    info.xPosition = x;
    info.yPosition = y;
    info.width = width;
    info.height = height;
    info.xResolution = resolution;
    info.yResolution = resolution;
    info.fillOrder = fillOrder;
    return info;
}

// Compares the fields a header can set, one by one, so that a failure names the field that
// differs.
void ExpectSameDescription(const PageInfo& actual, const PageInfo& expected) {
    EXPECT_EQ(actual.compressionKind, expected.compressionKind);
    EXPECT_EQ(actual.xPosition, expected.xPosition);
    EXPECT_EQ(actual.yPosition, expected.yPosition);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.xResolution, expected.xResolution);
    EXPECT_EQ(actual.yResolution, expected.yResolution);
    EXPECT_EQ(actual.fillOrder, expected.fillOrder);
}

// The multiplier is 1200 / 200 = 6, and positions and sizes are stored times 6: 10 becomes 00060
// and 1700 becomes 10200. A "0" stands before the two multiplier digits, and fill order 2 is
// written as "1". The line and its LF go out in a single write of 26 bytes.
TEST_F(Layout, HeaderWriterMakesTheTwentySixBytes) {
    Create();
    const PageInfo info = Description(1, 10, 20, 1700, 2000, 200, 2);
    PageInfo onDisk{};
    EXPECT_EQ(PdaWriteHeader(document_, &info, &onDisk), 0);
    ExpectSameDescription(onDisk, info);
    EXPECT_EQ(io_.FileText(kName), "1"
                                   "00060"
                                   "00120"
                                   "10200"
                                   "12000"
                                   "0"
                                   "06"
                                   "1"
                                   "\n");
    ASSERT_EQ(io_.Count(IoSlot::Write), 1);
    EXPECT_EQ(io_.Calls()[0].args[0], 26);
    EXPECT_EQ(document_->currentPosition, 26);
    EXPECT_EQ(document_->endPosition, 26);
}

// The kind goes in mod 10, every fill order but 1 as "1", and the vertical resolution nowhere.
TEST_F(Layout, HeaderWriterKeepsOnlyWhatTheLineCarries) {
    Create();
    // Chosen so that each lossy field shows: kind 12 comes back as 2, fill order 155 as 2, and the
    // vertical resolution 7 as 1200, the horizontal one. The caller learns of this through onDisk.
    PageInfo info = Description(12, 0, 0, 300, 0, 1200, 155);
    info.yResolution = 7;
    PageInfo onDisk{};
    ASSERT_EQ(PdaWriteHeader(document_, &info, &onDisk), 0);
    ExpectSameDescription(onDisk, Description(2, 0, 0, 300, 0, 1200, 2));
    // The second header is written right behind the first, so both lines appear in the file. The
    // multiplier is 1200 / 13 = 92 with the remainder dropped; a width of 1087 would already give
    // 100004.
    info = Description(0, 0, 0, 99999, 0, 13, 0);
    info.width = 1086; // 1086 * 92 = 99912, the largest five-digit product at 13 dpi
    ASSERT_EQ(PdaWriteHeader(document_, &info, &onDisk), 0);
    EXPECT_EQ(io_.FileText(kName), "2000000000000300000000011\n"
                                   "0000000000099912000000921\n");
}

// A description the line cannot carry: a width or height beyond five digits is refused with
// nothing written; any other field is brought to the nearest the line carries (the multiplier
// to 1 or 99, a position to 99999), the line is written and the refusal still returned. The
// description taken as on disk is always what the written line parses to.
struct Refusal {
    const char* name;
    PageInfo info;
    int32_t status;
    const char* line; // the line proper written; null: nothing
};

// The order of the checks is part of the contract, as several faults can meet in one description:
// width, height, resolution, x position, y position. The sizes in ok become 10240 and 13200 at
// multiplier 4. Those in small fit at any multiplier from 1 to 99, which lets a resolution fault
// show by itself.
std::vector<Refusal> Refusals() {
    const PageInfo ok = Description(0, 0, 0, 2560, 3300, 300, 1);
    const PageInfo small = Description(2, 0, 0, 100, 200, 300, 2);
    // Applies one change to a copy, so the two base descriptions stay intact for the other
    // entries. The lambdas passed in capture nothing, as they must to convert to a plain function
    // pointer.
    auto with = [](PageInfo info, void (*change)(PageInfo&)) {
        change(info);
        return info;
    };
    return {
        {"ResolutionZeroTakesTheLargestMultiplier",
         with(small, [](PageInfo& i) { i.xResolution = 0; }), ERR_BAD_FORMAT,
         "2000000000009900198000991"},
        {"ResolutionAbove1200TakesMultiplier1",
         with(small, [](PageInfo& i) { i.xResolution = 1201; }), ERR_BAD_FORMAT,
         "2000000000000100002000011"},
        {"Resolution12TakesMultiplier99", with(small, [](PageInfo& i) { i.xResolution = 12; }),
         ERR_BAD_FORMAT, "2000000000009900198000991"},
        {"SizesBeforeResolution",
         with(ok,
              [](PageInfo& i) {
                  // Resolution 0 takes multiplier 99, and 25000 * 99 is far beyond five digits.
                  // The size is refused first, so nothing is written, although a bad resolution
                  // alone would still write a line.
                  i.xResolution = 0;
                  i.width = 25000;
              }),
         ERR_WIDTH_RANGE, nullptr},
        {"ASizeThatNeedsMoreDigitsAtTheNearestMultiplier",
         with(ok, [](PageInfo& i) { i.xResolution = 5; }), ERR_WIDTH_RANGE, nullptr},
        {"WidthNeedsSixDigits", with(ok, [](PageInfo& i) { i.width = 25000; }), ERR_WIDTH_RANGE,
         nullptr},
        {"HeightNeedsSixDigits", with(ok, [](PageInfo& i) { i.height = 25000; }), ERR_HEIGHT_RANGE,
         nullptr},
        {"WidthBeforeHeight",
         with(ok,
              [](PageInfo& i) {
                  i.width = 25000;
                  i.height = 25000;
              }),
         ERR_WIDTH_RANGE, nullptr},
        {"HeightBeforePositions",
         with(ok,
              [](PageInfo& i) {
                  // At multiplier 4 the height becomes 100000, the smallest number with six
                  // digits. The position is just as far out, but its refusal would allow a line to
                  // be written, so the height has to win.
                  i.height = 25000;
                  i.xPosition = 25000;
              }),
         ERR_HEIGHT_RANGE, nullptr},
        {"XPositionNeedsSixDigits", with(ok, [](PageInfo& i) { i.xPosition = 25000; }),
         ERR_WIDTH_RANGE, "0999990000010240132000040"},
        {"YPositionNeedsSixDigits", with(ok, [](PageInfo& i) { i.yPosition = 25000; }),
         ERR_HEIGHT_RANGE, "0000009999910240132000040"},
        {"XPositionBeforeY",
         with(ok,
              [](PageInfo& i) {
                  // Both positions are brought to 99999 in the line, yet just one status can be
                  // returned, and it is that of x.
                  i.xPosition = 25000;
                  i.yPosition = 25000;
              }),
         ERR_WIDTH_RANGE, "0999999999910240132000040"},
        {"ResolutionBeforePositions",
         with(small,
              [](PageInfo& i) {
                  // The multiplier is brought to 1, so y stays 100000 and is in turn brought to
                  // 99999. Both corrections reach the line, while the status names the resolution.
                  i.xResolution = 2400;
                  i.yPosition = 100000;
              }),
         ERR_BAD_FORMAT, "2000009999900100002000011"},
        {"NegativeXPosition",
         with(ok, [](PageInfo& i) { i.xPosition = static_cast<uint32_t>(-1); }), ERR_WIDTH_RANGE,
         "0999990000010240132000040"},
        {"NegativeYPosition",
         with(ok, [](PageInfo& i) { i.yPosition = static_cast<uint32_t>(-4); }), ERR_HEIGHT_RANGE,
         "0000009999910240132000040"},
        {"NegativeWidthAtMultiplier1",
         with(ok,
              [](PageInfo& i) {
                  // At multiplier 1 the product is the number itself, 4294967295 for -1 held as
                  // unsigned, so the range check has to catch it as a large number.
                  i.xResolution = 1200;
                  i.width = static_cast<uint32_t>(-1);
              }),
         ERR_WIDTH_RANGE, nullptr},
        {"NegativeHeight", with(ok, [](PageInfo& i) { i.height = static_cast<uint32_t>(-2); }),
         ERR_HEIGHT_RANGE, nullptr},
        {"WidthOneAboveFiveDigits",
         with(ok,
              [](PageInfo& i) {
                  // Multiplier 1 puts the limit right on the width: 99999 would fit and 100000
                  // does not.
                  i.xResolution = 1200;
                  i.width = 100000;
              }),
         ERR_WIDTH_RANGE, nullptr},
    };
}

// Binds the layout fixture to the table of descriptions that the writer refuses.
class HeaderRefusal : public Layout, public ::testing::WithParamInterface<Refusal> {};

// A refusal does not tell whether a line was written, so both outcomes are checked in full. With
// no line, the file, the position and onDisk must be as before; with one, onDisk must match what a
// new open parses.
TEST_P(HeaderRefusal, WritesTheNearestLineOrNothingAndReturnsTheRefusal) {
    const Refusal& c = GetParam();
    Create();
    // Marker values, different from those in the table, so that any write to onDisk would be
    // noticed.
    const PageInfo untouched = Description(1, 1, 1, 1, 1, 100, 1);
    PageInfo onDisk = untouched;
    EXPECT_EQ(PdaWriteHeader(document_, &c.info, &onDisk), c.status);
    if (c.line == nullptr) {
        EXPECT_EQ(io_.Count(IoSlot::Write), 0);
        EXPECT_EQ(io_.FileText(kName), "");
        EXPECT_EQ(document_->currentPosition, 0);
        ExpectSameDescription(onDisk, untouched);
        return;
    }
    EXPECT_EQ(io_.FileText(kName), std::string(c.line) + "\n");
    EXPECT_EQ(document_->currentPosition, 26);
    // The nearest line keeps the sizes in picture elements, the kind and the fill order.
    EXPECT_EQ(onDisk.width, c.info.width);
    EXPECT_EQ(onDisk.height, c.info.height);
    EXPECT_EQ(onDisk.compressionKind, c.info.compressionKind);
    EXPECT_EQ(onDisk.fillOrder, c.info.fillOrder);
    // The document is opened again on the corrected line, which proves that a line written
    // together with a refusal is still a valid header.
    ASSERT_EQ(Reopen(), VEK_OK);
    ExpectSameDescription(*document_->pageInfo, onDisk);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, HeaderRefusal, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return info.param.name;
                         });

// The failed write's own value is returned. onDisk must keep its old contents, because a caller
// takes it for what the file now holds; the position becomes unknown.
TEST_F(Layout, HeaderWriterPassesAFailedWriteOn) {
    Create();
    io_.FailCall(IoSlot::Write, 1, -42);
    const PageInfo info = Description(0, 0, 0, 2560, 0, 300, 1);
    PageInfo onDisk = Description(1, 1, 1, 1, 1, 100, 1);
    EXPECT_EQ(PdaWriteHeader(document_, &info, &onDisk), -42);
    ExpectSameDescription(onDisk, Description(1, 1, 1, 1, 1, 100, 1)); // nothing reached it
    EXPECT_EQ(document_->currentPosition, -1);
}

// For every divisor: the description a header with that divisor parses to is written and
// parsed back unchanged; where the resolution's multiplier is that divisor again, the bytes are
// the same too. Resolutions of 12 dpi (divisors 93 to 99) need the multiplier 100: the line
// takes 99, the nearest, and the refusal is returned.
TEST_F(Layout, WrittenHeadersParseBackForEveryDivisor) {
    for (uint32_t divisor = 1; divisor <= 99; ++divisor) {
        SCOPED_TRACE(divisor);
        // Resolution and multiplier are both truncated, so the way back may end at another
        // divisor. Divisor 51 gives 23 dpi, and 1200 / 23 is 52; since 1200 / 52 is 23 again, the
        // description survives even though the bytes differ.
        const uint16_t resolution = static_cast<uint16_t>(1200 / divisor);
        const uint32_t multiplier = 1200u / resolution;
        // The values fit at every multiplier: the largest product is 1010 * 99 = 99990, just
        // within five digits. The kind goes through 0, 1 and 2, and the fill order alternates, so
        // they are covered along the way.
        const PageInfo info = Description(static_cast<uint8_t>(divisor % 3), 3, 1010, 1000, 7,
                                          resolution, divisor % 2 == 0 ? 1 : 2);
        // Closed and erased before each round, so that Create finds no file and starts at position
        // 0 on an empty stream.
        VekPdaDocClose(document_);
        io_.files.erase(kName);
        Create();
        PageInfo onDisk{};
        const int32_t written = PdaWriteHeader(document_, &info, &onDisk);
        if (multiplier > 99) {
            EXPECT_EQ(written, ERR_BAD_FORMAT);
            // 99 reads back as 1200 / 99 = 12, so even here the resolution comes back unchanged
            // despite the refusal.
            EXPECT_EQ(onDisk.xResolution, 12);
            ASSERT_EQ(Reopen(), VEK_OK);
            ExpectSameDescription(*document_->pageInfo, onDisk);
            continue;
        }
        ASSERT_EQ(written, 0);
        ExpectSameDescription(onDisk, info);
        // The exact bytes are compared only when the multiplier equals the divisor; otherwise the
        // same description is stored with other numbers.
        if (multiplier == divisor) {
            const StoredFields stored = {static_cast<char>('0' + divisor % 3),
                                         3 * divisor,
                                         1010 * divisor,
                                         1000 * divisor,
                                         7 * divisor,
                                         divisor,
                                         divisor % 2 == 0 ? '0' : '1'};
            EXPECT_EQ(io_.FileText(kName), ShortLine(stored) + "\n");
        }
        ASSERT_EQ(Reopen(), VEK_OK);
        ExpectSameDescription(*document_->pageInfo, info);
    }
}

// 1200 / 250 is 4 with the remainder dropped, and 4 reads back as 300 dpi. The writer reports
// success, and the sizes return as 2000 and 100 because they are multiplied and divided by the
// same 4.
TEST_F(Layout, AResolutionThatDoesNotDivide1200ComesBackAsTheFormatCarriesIt) {
    Create();
    PageInfo info = Description(0, 0, 0, 2000, 100, 250, 1);
    PageInfo onDisk{};
    ASSERT_EQ(PdaWriteHeader(document_, &info, &onDisk), 0);
    ASSERT_EQ(Reopen(), VEK_OK);
    info.xResolution = info.yResolution = 300;
    ExpectSameDescription(*document_->pageInfo, info);
}

// The rewrite at the header position: the description's 26 bytes over a 26-byte header, the
// same line length over any other line that can carry it, and nothing outside the line.
struct RewriteCase {
    const char* name;
    std::string header;     // up to and including its LF
    std::string lineBefore; // the part of the header that the rewrite replaces
};

// Binds the layout fixture to the header forms that can be rewritten in place.
class HeaderRewrite : public Layout, public ::testing::WithParamInterface<RewriteCase> {};

// The header to be replaced: 2560 by 3300 at 300 dpi. It differs from the new description in every
// field, so a rewrite that leaves one of them out is noticed.
const StoredFields kStored = {'0', 0, 0, 10240, 13200, 4, '0'};

TEST_P(HeaderRewrite, ReplacesTheLineAndKeepsEverythingElse) {
    const RewriteCase& c = GetParam();
    const std::string data = Block("abc") + kEndOfPage + kFormFeed;
    // A record of 2 + 5 + 1 = 8 bytes in front puts the header at 8. A rewrite that took the
    // header to be at the start of the file would destroy this record and fail the test.
    const std::string skipped = "3\n" + Block("x") + kEndOfPage;
    io_.SetFile(kName, skipped + c.header + data);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    const int32_t headerPosition = document_->headerPosition;
    ASSERT_EQ(headerPosition, 8);
    // The open leaves the position at the page data, so the caller has to go back to the header
    // before the rewrite.
    ASSERT_EQ(PdaSeekTo(document_, headerPosition), VEK_OK);
    const PageInfo info = Description(2, 8, 9, 1728, 2292, 200, 2);
    PageInfo onDisk{};
    ASSERT_GE(PdaRewriteHeader(document_, &info, &onDisk), 0);
    ExpectSameDescription(onDisk, info);
    const std::string text = io_.FileText(kName);
    EXPECT_EQ(text.substr(0, 8), skipped);
    // Compares from the end of the replaced part onward. Extensions, the LF and the page data must
    // stay where they are, or the data start and all later offsets would shift.
    EXPECT_EQ(text.substr(8 + c.lineBefore.size()), c.header.substr(c.lineBefore.size()) + data);
    ASSERT_EQ(Reopen(), VEK_OK);
    ExpectSameDescription(*document_->pageInfo, info);
    // The skipped record must still lead the parser to the same header after the rewrite.
    EXPECT_EQ(document_->headerPosition, headerPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderRewrite,
    ::testing::Values(RewriteCase{"WriterForm", ShortLine(kStored) + "\n",
                                  ShortLine(kStored) + "\n"},
                      RewriteCase{"ShortLineWithExtension",
                                  ShortLine(kStored) + Extension("ab") + "\n", ShortLine(kStored)},
                      RewriteCase{"LongLine", LongLine(kStored, 33, "99") + Extension("") + "\n",
                                  LongLine(kStored, 33, "99")}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// These headers parse, but they have no room for all the fields: 24 characters lack the fill
// digit, and the other two hold no fields at all. Making the line longer would run over the page
// data, so the rewrite refuses and writes nothing.
TEST_F(Layout, RewriteRefusesAHeaderTooShortForADescription) {
    const PageInfo info = Description(0, 0, 0, 2560, 0, 300, 1);
    for (const std::string& header :
         {ShortLine(kStored).substr(0, 24) + "\n", std::string("0\n"), std::string(1, kFormFeed)}) {
        SCOPED_TRACE(header);
        VekPdaDocClose(document_);
        io_.SetFile(kName, header + kEndOfPage);
        ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
        // Each of these headers begins the file, so its position is 0.
        ASSERT_EQ(PdaSeekTo(document_, 0), VEK_OK);
        io_.ClearCalls();
        PageInfo onDisk{};
        EXPECT_EQ(PdaRewriteHeader(document_, &info, &onDisk), ERR_BAD_FORMAT);
        EXPECT_EQ(io_.Count(IoSlot::Write), 0);
    }
}

// In the long form too: a size beyond five digits writes nothing; a resolution beyond the
// multipliers writes the nearest line of the same length and returns the refusal.
TEST_F(Layout, RewritePassesTheWritersRefusalsOn) {
    // A line of 40 characters, to be replaced by one of the same length.
    io_.SetFile(kName, LongLine(kStored, 40) + "\n");
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    ASSERT_EQ(PdaSeekTo(document_, 0), VEK_OK);
    io_.ClearCalls();
    PageInfo onDisk{};
    // 30000 * 4 = 120000 needs six digits, so the height is refused before anything is written and
    // the file keeps its header.
    PageInfo info = Description(0, 0, 0, 2560, 30000, 300, 1);
    EXPECT_EQ(PdaRewriteHeader(document_, &info, &onDisk), ERR_HEIGHT_RANGE);
    EXPECT_EQ(io_.Count(IoSlot::Write), 0);
    info = Description(0, 0, 0, 2560, 0, 2400, 1);
    EXPECT_EQ(PdaRewriteHeader(document_, &info, &onDisk), ERR_BAD_FORMAT);
    ASSERT_EQ(io_.Count(IoSlot::Write), 1);
    // Just the 40 characters of the line are written; the LF behind them is not part of the
    // rewrite.
    EXPECT_EQ(io_.Calls().back().args[0], 40);
    // 1200 / 2400 is 0, which is brought to multiplier 1, and that reads back as 1200 dpi. onDisk
    // tells the caller so, and the new open confirms it.
    EXPECT_EQ(onDisk.xResolution, 1200);
    ASSERT_EQ(Reopen(), VEK_OK);
    ExpectSameDescription(*document_->pageInfo, onDisk);
}

} // namespace
