// test_layout_scan.cpp - the layout walk behind dump and info: records, extension blocks, data
// blocks and end markers with their offsets, and where and why a walk stops.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "layout_walk.h"
#include "pda_text.h"
#include "tool_error.h"
#include "vekpda.h"

namespace {

using vektest::Block;
using vektest::Extension;
using vektest::kEndOfPage;
using vektest::kFormFeed;
using vektest::ShortLine;
using vektest::StoredFields;

// ShortLine turns these fields into 25 bytes, so in a document that starts with this page the line
// feed stands at offset 25 and the first block at 26. The offsets expected below rest on those two
// numbers.
const StoredFields kPage{'2', 0, 0, 400, 800, 4, '0'};

// Writes the bytes to a fixed file name and walks that file, so each call replaces the document of
// the one before. Binary mode keeps line feeds as single bytes, without which offsets could shift
// on some platforms.
vektools::LayoutScan Scan(const std::string& bytes) {
    const std::string path = "scan.pda";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the walk opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return vektools::WalkPdaLayout(path);
}

TEST(LayoutScan, WalksAPageAsTheDriverWritesIt) {
    const std::string line = ShortLine(kPage);
    // Adds up to 25 + 1 + (4 + 2048) + (4 + 5) + 1 + 1 = 2089 bytes: a block is four length digits
    // and its data, and both markers are one byte.
    const std::string bytes =
        line + "\n" + Block(std::string(2048, 'a')) + Block("bcdef") + kEndOfPage + kFormFeed;
    const vektools::LayoutScan scan = Scan(bytes);
    ASSERT_EQ(scan.status, 0);
    ASSERT_EQ(scan.records.size(), 1u);
    const vektools::LayoutRecord& r = scan.records[0];
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.kind, '2');
    EXPECT_TRUE(r.IsPage());
    EXPECT_EQ(r.lineFeed, 25);
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0].offset, 26);
    EXPECT_EQ(r.blocks[0].length, 2048);
    // A block's offset is that of its length digits, not of its data: 26 + 4 + 2048 = 2078.
    EXPECT_EQ(r.blocks[1].offset, 26 + 4 + 2048);
    EXPECT_EQ(r.blocks[1].length, 5);
    // Counts data only, 2048 + 5; the length digits are left out.
    EXPECT_EQ(r.dataBytes, 2053);
    EXPECT_EQ(r.endOfPage, static_cast<int32_t>(bytes.size()) - 2);
    EXPECT_EQ(scan.endOfDocument, static_cast<int32_t>(bytes.size()) - 1);
    EXPECT_EQ(scan.streamLength, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(scan.trailingBytes, 0);
}

TEST(LayoutScan, PassesOverKind3RecordsAndRecordsMarkedZp) {
    // 2 + 8 + 8 + 1 = 19 bytes, so the end marker is at 18 and the next record starts at 19.
    const std::string kind3 = "3\n" + Block("note") + Block("more") + kEndOfPage;
    const std::string marked =
        ShortLine({'0', 0, 0, 8, 8, 4, '0'}) + Extension("ZP") + "\n" + Block("xy") + kEndOfPage;
    // An extension is a comma, four length digits and its content, so these two take 7 and 45
    // bytes. The first shows that an extension other than ZP does not turn the record into one to
    // pass over.
    const std::string notMarked = ShortLine(kPage) + Extension("XY") +
                                  Extension(std::string(40, 'e')) + "\n" + Block("page") +
                                  kEndOfPage;
    const vektools::LayoutScan scan = Scan(kind3 + marked + notMarked + kFormFeed + "tail");
    ASSERT_EQ(scan.status, 0);
    ASSERT_EQ(scan.records.size(), 3u);
    EXPECT_EQ(scan.records[0].kind, '3');
    EXPECT_FALSE(scan.records[0].IsPage());
    EXPECT_EQ(scan.records[0].blocks.size(), 2u);
    EXPECT_EQ(scan.records[0].endOfPage, static_cast<int32_t>(kind3.size()) - 1);

    const vektools::LayoutRecord& z = scan.records[1];
    EXPECT_EQ(z.offset, static_cast<int32_t>(kind3.size()));
    EXPECT_EQ(z.line[0], '0');
    // The ZP mark makes the walk treat the record as kind 3, while the line keeps the '0' that was
    // stored.
    EXPECT_EQ(z.kind, '3');
    EXPECT_TRUE(z.markedSkip);
    ASSERT_EQ(z.extensions.size(), 1u);
    EXPECT_EQ(z.extensions[0].offset, z.offset + 25);
    EXPECT_EQ(z.extensions[0].content, "ZP");

    const vektools::LayoutRecord& p = scan.records[2];
    EXPECT_EQ(p.offset, static_cast<int32_t>(kind3.size() + marked.size()));
    EXPECT_TRUE(p.IsPage());
    EXPECT_FALSE(p.markedSkip);
    ASSERT_EQ(p.extensions.size(), 2u);
    EXPECT_EQ(p.extensions[0].content, "XY");
    EXPECT_EQ(p.extensions[1].length, 40);
    // The length reports all 40 bytes, but only the first kExtensionContentShown are kept as
    // content.
    EXPECT_EQ(p.extensions[1].content, std::string(vektools::kExtensionContentShown, 'e'));
    EXPECT_EQ(p.lineFeed, p.offset + 25 + 7 + 45);
    EXPECT_EQ(p.dataBytes, 4);
    // What follows the form feed is counted, not read as a record, and leaves the status at 0.
    EXPECT_EQ(scan.trailingBytes, 4);
}

TEST(LayoutScan, TakesLongBlocksAndOddLengthFieldsAsTheBlockReaderDoes) {
    const std::string head = ShortLine(kPage) + "\n";
    // Blocks start at 26, 5030, 5034 and 5038. A length field that is not four digits is taken as
    // an empty block, so the walk moves on by just its 4 bytes and keeps the field in badField.
    const vektools::LayoutScan scan =
        Scan(head + Block(std::string(5000, 'l')) + "00x0" + Block("") + Block("ok") + kEndOfPage);
    ASSERT_EQ(scan.status, 0);
    const vektools::LayoutRecord& r = scan.records.at(0);
    ASSERT_EQ(r.blocks.size(), 4u);
    EXPECT_EQ(r.blocks[0].length, 5000); // delivered over three reads, counted as one block
    EXPECT_EQ(r.blocks[1].offset, 26 + 5004);
    EXPECT_EQ(r.blocks[1].length, 0);
    EXPECT_EQ(r.blocks[1].badField, "00x0");
    EXPECT_EQ(r.blocks[2].length, 0);
    EXPECT_EQ(r.blocks[2].badField, ""); // "0000" is a good, empty block
    EXPECT_EQ(r.blocks[3].length, 2);
    EXPECT_EQ(r.dataBytes, 5002);
    // With no form feed after the page the offset stays -1, yet the walk still succeeds.
    EXPECT_EQ(scan.endOfDocument, -1);
}

// A form feed in a record's first place stands for the whole line and its line feed, so the blocks
// begin at offset 1. After the page's end the same byte closes the document instead.
TEST(LayoutScan, AFormFeedRecordIsThePage) {
    const vektools::LayoutScan scan = Scan(std::string(1, kFormFeed) + Block("abc") + kEndOfPage);
    ASSERT_EQ(scan.status, 0);
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_TRUE(scan.records[0].formFeed);
    EXPECT_TRUE(scan.records[0].IsPage());
    EXPECT_EQ(scan.records[0].blocks.at(0).offset, 1);
}

struct Stop {
    const char* name;
    std::string bytes;
    int32_t status;
    int32_t offset;
};

class LayoutScanStops : public ::testing::TestWithParam<Stop> {};

// The expected offset is where the unreadable element starts, not where the bytes run out: in
// BlockCutShort the second block starts at 26 + 7 = 33, though the file ends at 40.
TEST_P(LayoutScanStops, AtTheElementThatCannotBeRead) {
    const vektools::LayoutScan scan = Scan(GetParam().bytes);
    EXPECT_EQ(scan.status, GetParam().status);
    EXPECT_EQ(scan.statusOffset, GetParam().offset);
}

// Built from kPage, which is defined earlier in this file and is therefore initialised first.
const std::string kLine = ShortLine(kPage);

// OnlyKind3 stops at 2 + 5 + 1 = 8, because the walk passes over the record and then finds no
// page. LineOf61Digits stops at the 61st digit, offset 60. A bad extension length ends the walk,
// unlike a bad block length, which is taken as empty.
INSTANTIATE_TEST_SUITE_P(
    Faults, LayoutScanStops,
    ::testing::Values(Stop{"Empty", "", ERR_READ_SHORT, 0},
                      Stop{"OnlyKind3", "3\n" + Block("x") + kEndOfPage, ERR_READ_SHORT, 8},
                      Stop{"KindOutOfRange", "4" + kLine.substr(1) + "\n", ERR_BAD_FORMAT, 0},
                      Stop{"LineOf61Digits", std::string(61, '1') + "\n", ERR_BAD_FORMAT, 60},
                      Stop{"TerminatorNotLineFeed", kLine + "\r\n", ERR_BAD_FORMAT, 25},
                      Stop{"ExtensionLengthNotDigits", kLine + ",00a2ZP\n", ERR_BAD_FORMAT, 25},
                      Stop{"ExtensionCutShort", kLine + ",0009abc", ERR_READ_SHORT, 25},
                      Stop{"BlockCutShort", kLine + "\n" + Block("abc") + "0010abc", ERR_READ_SHORT,
                           33},
                      Stop{"NoEndMarker", kLine + "\n" + Block("abc"), ERR_READ_SHORT, 33}),
    [](const ::testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// A file that cannot be opened is reported by a ToolError, whereas faults inside a document come
// back in the scan's status.
TEST(LayoutScan, AMissingDocumentIsAnOpenFailureAndIsNotCreated) {
    try {
        vektools::WalkPdaLayout("no-such-document.pda");
        FAIL() << "no failure";
    } catch (const vektools::ToolError& e) {
        EXPECT_EQ(e.operation(), "open");
        EXPECT_LT(e.status(), 0);
    }
    // An ifstream does not create a file, so this check cannot itself produce what it looks for.
    EXPECT_FALSE(std::ifstream("no-such-document.pda").good());
}

} // namespace
