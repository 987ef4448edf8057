// test_format_entries.cpp - the format entries with an accepted host: the static description,
// the tag pairs, the name (localised, however long), and the host's results passed through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "deroridu.h"
#include "driver/format_description.h"
#include "platform.h"
#include "veklocn.h"
#include "vekpda.h"

namespace {

// Runs the format entries against a host and checks what reaches the caller: the static
// description, the tag record, the display name, and the host's counts and statuses. The fixture
// counts messages in g_messages, which SetUp zeroes and TearDown requires to be still zero.
// TearDown also clears translations and cancels an armed failure, because those settings live
// outside the fixture and would otherwise carry over into the next test.
int g_messages = 0;
void CountMessage(const char*, const char*, uint32_t) {
    ++g_messages;
}

class FormatEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages = 0;
        plat::TestObserveMessages(CountMessage);
    }
    void TearDown() override {
        plat::TestObserveMessages(nullptr);
        VeklClearTranslations();
        VektTestFailCall(VEKT_ORD_FORMAT_NAME, 0, 0);
        EXPECT_EQ(g_messages, 0) << "an accepted host never sees the warning";
    }
};

TEST_F(FormatEntries, TheDescriptionHoldsTheFormatAndItsCompressions) {
    const FormatDescription* d = PdaFormatDescription();
    EXPECT_EQ(d->kind, 1);
    EXPECT_EQ(d->marker, 0xFFFF);
    ASSERT_EQ(d->nameLength, 22u);
    // The explicit length keeps the embedded NULs: 14 characters and a NUL, then 5 characters and
    // two NULs, make 22. Without it the comparison would end at the first NUL.
    EXPECT_EQ(std::string(d->name, 22), std::string("Calera (*.PDA)\0*.pda\0\0", 22));
    EXPECT_EQ(d->openMode, 0x20000u);
    EXPECT_EQ(d->field6, 1u);
    EXPECT_EQ(d->field7, 0u);
    EXPECT_EQ(d->field8, 1u);
    EXPECT_EQ(d->imageTypeCount, 1u);
    EXPECT_STREQ(d->imageType.name, "Binary");
    EXPECT_EQ(d->imageType.value, 0x800000u);
    ASSERT_EQ(d->compressionCount, 3u);
    const struct {
        const char* name;
        uint32_t value;
    } compressions[] = {{"CCITT Group 4", 4}, {"CCITT Group 3", 3}, {"None", 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(d->compressions[i].name, compressions[i].name);
        EXPECT_EQ(d->compressions[i].value, compressions[i].value);
    }
}

TEST_F(FormatEntries, FillWritesSevenPairsWithTheHostsCompression) {
    const uint32_t hostRecord[7] = {9, 9, 9, 9, 9, 9, 4};
    uint32_t record[16];
    std::memset(record, 0xEE, sizeof record);
    EXPECT_EQ(FillFormatTags(hostRecord, 0, record), 0);
    // Word 0 is the number of pairs, so the record takes 1 + 7 * 2 = 15 words. The 4 after 259
    // comes from hostRecord[6]; the 9s in the other host words must not show up.
    const uint32_t expected[15] = {7, 259, 4, 1687, 1, 1688, 1, 1685, 1, 277, 1, 258, 1, 262, 0};
    EXPECT_EQ(std::vector<uint32_t>(record, record + 15),
              std::vector<uint32_t>(expected, expected + 15));
    EXPECT_EQ(record[15], 0xEEEEEEEEu) << "nothing past the fifteen words";
}

TEST_F(FormatEntries, TheNameIsLocalisedAndCopiedWhole) {
    char name[400];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(VekPdaGetName(name), 0);
    EXPECT_EQ(std::string(name, 16), std::string("Calera (*.PDA)\0x", 16)) << "15 bytes";

    // 22 + 300 = 322 characters plus the NUL still fit the 400-byte buffer, so a shortened result
    // can only come from the entry.
    const std::string longName = "Calera-Format (*.PDA) " + std::string(300, 'n');
    ASSERT_EQ(VeklSetTranslation("Calera (*.PDA)", longName.c_str()), 0);
    EXPECT_EQ(VekPdaGetName(name), 0);
    EXPECT_EQ(std::string(name), longName);
}

TEST_F(FormatEntries, CountClearsTheHostsValueFirstAndReturnsTheHostsCount) {
    uint16_t count = 41;
    EXPECT_EQ(VekPdaGetFormatCount(1, 2, &count), 1);
    EXPECT_EQ(count, 1) << "0, then the host's one format added";
    EXPECT_EQ(VekPdaGetFormatCount(1, 2, nullptr), 1);
    VektTestFailCall(VEKT_ORD_FORMAT_COUNT, 1, -77);
    // Starting from 41 again shows that the entry clears the counter before it asks the host: the
    // failing call adds nothing, yet 0 is left.
    count = 41;
    EXPECT_EQ(VekPdaGetFormatCount(0, 0, &count), -77);
    EXPECT_EQ(count, 0);
}

TEST_F(FormatEntries, NameEntriesHandTheHostTheFillCallback) {
    for (auto entry : {VekPdaGetFormatName, VekPdaGetFormatNameW}) {
        const uint32_t hostRecord[7] = {0, 0, 0, 0, 0, 0, 3};
        uint32_t record[15] = {};
        EXPECT_EQ(entry(reinterpret_cast<VekTagValue>(hostRecord), 5,
                        reinterpret_cast<VekTagValue>(record), 6, 7),
                  1);
        EXPECT_EQ(record[0], 7u);
        EXPECT_EQ(record[2], 3u);
    }
    VektTestFailCall(VEKT_ORD_FORMAT_NAME, 1, -77);
    EXPECT_EQ(VekPdaGetFormatName(0, 0, 0, 0, 0), -77);
    VektTestFailCall(VEKT_FN_FORMAT_NAME_EX_W, 1, -78);
    EXPECT_EQ(VekPdaGetFormatNameW(0, 0, 0, 0, 0), -78);
    // The armed failure was used up by the call before, so this one gets through to the host
    // again.
    EXPECT_EQ(VekPdaGetFormatNameW(0, 0, 0, 0, 0), 1) << "the function stays found";
}

} // namespace
