// test_page_round_trip.cpp - a page written through the default file functions and read back:
// the file holds exactly header, blocks and end markers, and reading it in any request size
// gives the same bytes and the description the header can carry. And the same page written
// with one write to the system refused: reported where it is handed on, nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "io/io_handles.h"
#include "page_fixture.h"
#include "platform.h"
#include "test_support.h"

using namespace pagetest;

namespace {

struct Case {
    const char* name;
    Description written;
    Description readBack; // resolutions come back as 1200 / (1200 / horizontal resolution)
};

const Case kCases[] = {
    {"NoneAt300", {1, 0, 0, 2480, 3508, 300, 300, 1}, {1, 0, 0, 2480, 3508, 300, 300, 1}},
    {"Group3At200", {3, 12, 34, 1728, 2200, 200, 200, 2}, {3, 12, 34, 1728, 2200, 200, 200, 2}},
    {"Group3At240", {3, 1, 1, 2040, 2640, 240, 240, 2}, {3, 1, 1, 2040, 2640, 240, 240, 2}},
    // The five-digit limit at the smallest and the largest multiplier.
    {"Group4At1200Limit",
     {4, 99999, 1, 99999, 99999, 1200, 1200, 1},
     {4, 99999, 1, 99999, 99999, 1200, 1200, 1}},
    {"Group4At100Limit",
     {4, 8333, 0, 8333, 8333, 100, 100, 2},
     {4, 8333, 0, 8333, 8333, 100, 100, 2}},
    // Resolutions that do not divide 1200, and a vertical one the header does not carry.
    {"Group3At250", {3, 5, 7, 2000, 0, 250, 250, 1}, {3, 5, 7, 2000, 0, 300, 300, 1}},
    {"NoneAt700", {1, 3, 0, 5000, 7000, 700, 300, 2}, {1, 3, 0, 5000, 7000, 1200, 1200, 2}},
    {"Group4At600Vertical150",
     {4, 0, 600, 4960, 7016, 600, 150, 1},
     {4, 0, 600, 4960, 7016, 600, 600, 1}},
};

const int32_t kSizes[] = {0, 1, 2047, 2048, 2049, 3 * 2048 + 5, 70000};
const int32_t kRequests[] = {1, 100, 2048, 65535};

constexpr const char* kFile = "round_trip.pda";

// The bytes the description says a written page occupies.
std::string ExpectedFile(const Description& d, const std::string& data) {
    const uint32_t m = 1200 / d.xResolution;
    const char kind = static_cast<char>('0' + (d.compression == 1   ? 0
                                               : d.compression == 3 ? 1
                                                                    : 2));
    return HeaderLine(kind, d.xPosition * m, d.yPosition * m, d.width * m, d.height * m, m,
                      d.fillOrder == 1 ? '0' : '1') +
           Framed(data, {2048}) + kEndMarkers;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<size_t, int32_t>> {
  protected:
    void TearDown() override { std::remove(kFile); }
};

TEST_P(RoundTrip, WrittenFileReadsBackInEveryRequestSize) {
    const Case& c = kCases[std::get<0>(GetParam())];
    const int32_t size = std::get<1>(GetParam());
    const std::string data = PageBytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
    std::remove(kFile);

    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew(&document), 0);
    SetFileName(document, kFile);
    ASSERT_EQ(VekPdaDocOpen(document), 0);
    PdaPage* page = OpenPage(document, 1, kWrite);
    ASSERT_NE(page, nullptr);
    SetDescription(VekPdaPageTags(page), c.written);
    EXPECT_EQ(VekPdaPageWrite(page, data.data(), size), size & 0xFFFF);
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaDocPageCount(document), 1);
    EXPECT_EQ(VekPdaDocClose(document), 0);
    const std::vector<uint8_t> file = vektest::ReadFileBytes(kFile);
    ASSERT_EQ(std::string(file.begin(), file.end()), ExpectedFile(c.written, data));

    ASSERT_EQ(VekPdaDocOpen(document), 0);
    page = OpenPage(document, 1, kRead);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(DescriptionOf(VekPdaPageTags(page)), c.readBack);
    for (int32_t request : kRequests) {
        EXPECT_EQ(ReadAll(page, request), data) << "requests of " << request;
        char byte;
        EXPECT_EQ(VekPdaPageRead(page, &byte, 1), -1);
        EXPECT_EQ(VekPdaError(document), ERR_END_OF_DATA);
        VekPdaPageReset(page);
    }
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaFree(document), 0);
    // Reading changed nothing.
    EXPECT_EQ(vektest::ReadFileBytes(kFile), file);
}

INSTANTIATE_TEST_SUITE_P(DescriptionsAndSizes, RoundTrip,
                         ::testing::Combine(::testing::Range<size_t>(0, sizeof kCases /
                                                                            sizeof kCases[0]),
                                            ::testing::ValuesIn(kSizes)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int32_t>>& info) {
                             return std::string(kCases[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "Bytes";
                         });

} // namespace

namespace {

class HeldWrites : public ::testing::Test {
  protected:
    void SetUp() override { std::remove(kFile); }
    void TearDown() override {
        plat::TestFailFileWrite(0, 0, 0);
        std::remove(kFile);
    }
};

struct Refusal {
    const char* what;
    uint32_t room; // bytes the disk still takes
    uint32_t error;
    int32_t status; // what the write would have returned unbuffered
};

const Refusal kRefusals[] = {{"FullDisk", 0, 0, ERR_DISK_FULL},
                             {"FullAfter100Bytes", 100, 0, ERR_DISK_FULL},
                             {"DeviceError", 0, plat::err::kIoDevice, ERR_WRITE}};

// Whether two files are the same, saying where they part when they are not.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& file,
                                     const std::string& expected) {
    const std::string got(file.begin(), file.end());
    if (got == expected) {
        return ::testing::AssertionSuccess();
    }
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure()
           << got.size() << " bytes against " << expected.size() << ", first different at " << at;
}

// The default file functions hold small writes back. One write that reaches the system fails,
// at each such write in turn and in each way a disk refuses: the call that hands it on reports
// what the write would have, the host repeats a failed page write once, and the file ends as
// an undisturbed run leaves it. A page close that failed before its header line was written
// leaves the provisional header, as it would without held writes; document close hands on the
// rest.
TEST_F(HeldWrites, ARefusedWriteIsReportedOnceWhereverItIsHandedOnAndNothingIsLost) {
    const Description d = kCases[1].written;
    const std::string data = PageBytes(150000, 5);
    const std::string expected = ExpectedFile(d, data);
    const std::string provisional = DefaultHeader() + expected.substr(DefaultHeader().size());
    constexpr size_t kRequest = 20 * 2048; // whole blocks, as one write of all would frame them
    for (const Refusal& r : kRefusals) {
        bool fired = true;
        for (uint32_t n = 1; fired; ++n) {
            SCOPED_TRACE(std::string(r.what) + " at system write " + std::to_string(n));
            std::remove(kFile);
            PdaDocument* document = nullptr;
            ASSERT_EQ(VekPdaNew(&document), 0);
            SetFileName(document, kFile);
            ASSERT_EQ(VekPdaDocOpen(document), 0);
            PdaPage* page = OpenPage(document, 1, kWrite);
            ASSERT_NE(page, nullptr);
            SetDescription(VekPdaPageTags(page), d);
            plat::TestFailFileWrite(n, r.room, r.error);
            int reported = 0;
            for (size_t at = 0; at < data.size(); at += kRequest) {
                const auto count = static_cast<int32_t>(std::min(kRequest, data.size() - at));
                if (VekPdaPageWrite(page, data.data() + at, count) != count) {
                    EXPECT_EQ(VekPdaError(document), r.status);
                    ++reported;
                    EXPECT_EQ(VekPdaPageWrite(page, data.data() + at, count), count);
                }
            }
            const int32_t closed = VekPdaPageClose(page);
            if (closed != 0) {
                EXPECT_EQ(closed, r.status);
                EXPECT_EQ(VekPdaError(document), r.status);
                ++reported;
            }
            EXPECT_EQ(VekPdaDocClose(document), 0);
            EXPECT_EQ(VekPdaFree(document), 0);
            fired = plat::TestFailFileWrite(0, 0, 0) == 0;
            // Reported once, unless the disk had room for the whole write it met.
            EXPECT_LE(reported, fired ? 1 : 0);
            if (r.room == 0) {
                EXPECT_EQ(reported, fired ? 1 : 0);
            }
            const std::vector<uint8_t> file = vektest::ReadFileBytes(kFile);
            if (closed != 0 && SameBytes(file, provisional)) {
                continue;
            }
            ASSERT_TRUE(SameBytes(file, expected));
        }
    }
}

// Document close hands on what page close could not and says when it cannot either; the
// stream is closed all the same, after one try of its own, and what did not reach the file is
// gone with it, as reported.
TEST_F(HeldWrites, DocumentCloseReportsHeldBytesItCannotHandOn) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        std::remove(kFile);
        // Left at the description it opened with, the page's close rewrites no header.
        const Description d = kDefaultDescription;
        const std::string data = PageBytes(5000, 9);
        const uint32_t streamsBefore = IoStreamsOpen();
        PdaDocument* document = nullptr;
        ASSERT_EQ(VekPdaNew(&document), 0);
        SetFileName(document, kFile);
        ASSERT_EQ(VekPdaDocOpen(document), 0);
        PdaPage* page = OpenPage(document, 1, kWrite);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(VekPdaPageWrite(page, data.data(), 5000), 5000);
        EXPECT_EQ(vektest::ReadFileBytes(kFile).size(), 0u) << "all of it is held back";
        plat::TestFailFileWrite(1, r.room, r.error);
        EXPECT_EQ(VekPdaPageClose(page), r.status);
        plat::TestFailFileWrite(1, r.room, r.error);
        EXPECT_EQ(VekPdaDocClose(document), r.status);
        EXPECT_EQ(VekPdaError(document), r.status);
        EXPECT_EQ(plat::TestFailFileWrite(0, 0, 0), 0u);
        EXPECT_EQ(IoStreamsOpen(), streamsBefore) << "the stream is closed";
        // Each try put as much of the page on disk as there was room for.
        const std::string expected = ExpectedFile(d, data).substr(0, 2 * r.room);
        EXPECT_TRUE(SameBytes(vektest::ReadFileBytes(kFile), expected));
        EXPECT_EQ(VekPdaDocClose(document), 0) << "nothing is left to close";
        EXPECT_EQ(VekPdaFree(document), 0);
    }
}

} // namespace
