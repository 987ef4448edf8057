// test_page_round_trip.cpp - a page written through the default file functions and read back:
// the file holds exactly header, blocks and end markers, and reading it in any request size
// gives the same bytes and the description the header can carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "page_fixture.h"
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
