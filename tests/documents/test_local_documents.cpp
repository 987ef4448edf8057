// test_local_documents.cpp - document open and close over the default file functions on real
// files in the working directory: reading, creating, the refusals, and files that do not parse
// left as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "document_setup.h"
#include "driver/document.h"
#include "pda_text.h"
#include "test_support.h"
#include "vekpda.h"

namespace {

const std::string kPdaFile = vektest::ShortLine({'2', 0, 0, 6912, 8800, 4, '1'}) + "\n" +
                             vektest::Block("abc") + vektest::kEndOfPage + vektest::kFormFeed;

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = vektest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class LocalDocument : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"read.pda", "new.pda", "bad.pda", "empty.pda"}) {
            std::remove(name);
        }
        ASSERT_EQ(VekPdaNew(&document_), 0);
    }
    void TearDown() override { VekPdaFree(document_); }
    int32_t Open(const std::string& name) {
        EXPECT_EQ(vektest::SetNarrowName(document_, name), 0);
        return VekPdaDocOpen(document_);
    }
    PdaDocument* document_ = nullptr;
};

TEST_F(LocalDocument, AWellFormedFileOpensAndParses) {
    vektest::WriteFileBytes("read.pda", kPdaFile);
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_MODE, 0x1234), 0);
    ASSERT_EQ(Open("read.pda"), VEK_OK);
    EXPECT_EQ(VekPdaDocPageCount(document_), 1);
    EXPECT_EQ(VekPdaError(document_), 0);
    EXPECT_EQ(vektest::TagValueOr(document_, TAG_OPEN_MODE, 0), 0x20000u);
    EXPECT_EQ(document_->pageInfo->compressionKind, 2);
    EXPECT_EQ(document_->pageInfo->width, 1728u);
    EXPECT_EQ(document_->pageInfo->fillOrder, 2);
    EXPECT_EQ(document_->dataStart, 26);
    EXPECT_EQ(document_->currentPosition, 26);
    EXPECT_EQ(document_->endPosition, static_cast<int32_t>(kPdaFile.size()));
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    EXPECT_EQ(Text("read.pda"), kPdaFile);
}

TEST_F(LocalDocument, AWideNameOpensTheSameFile) {
    vektest::WriteFileBytes("read.pda", kPdaFile);
    ASSERT_EQ(vektest::SetWideName(document_, vektest::Wide("read.pda")), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    EXPECT_EQ(document_->pageInfo->height, 2200u);
}

TEST_F(LocalDocument, TheNarrowDefaultTableOpensTheSameFile) {
    vektest::WriteFileBytes("read.pda", kPdaFile);
    IOFns narrow{};
    ASSERT_EQ(VekPdaGetIOFns(document_, &narrow), 0);
    ASSERT_EQ(narrow.Version, VEK_IOFNS_NARROW);
    ASSERT_EQ(VekPdaSetIOFns(document_, &narrow), 0);
    ASSERT_EQ(Open("read.pda"), VEK_OK);
    EXPECT_EQ(document_->pageInfo->width, 1728u);
}

TEST_F(LocalDocument, AMissingFileIsCreatedEmpty) {
    ASSERT_EQ(Open("new.pda"), VEK_OK);
    EXPECT_EQ(VekPdaDocPageCount(document_), 0);
    EXPECT_EQ(document_->writeMode, 1u);
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    ASSERT_TRUE(vektest::FileExists("new.pda"));
    EXPECT_EQ(Text("new.pda"), "");
}

struct RefusalCase {
    const char* name;
    VekTagValue flags;
    VekTagValue mode;
    int32_t status;
};

class LocalRefusal : public LocalDocument, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LocalRefusal, AMissingFileStaysMissing) {
    const RefusalCase& c = GetParam();
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, c.flags), 0);
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_MODE, c.mode), 0);
    EXPECT_EQ(Open("new.pda"), c.status);
    EXPECT_EQ(VekPdaError(document_), c.status);
    EXPECT_FALSE(vektest::FileExists("new.pda"));
}

INSTANTIATE_TEST_SUITE_P(
    Tags, LocalRefusal,
    ::testing::Values(RefusalCase{"NoCreating", 0x2, 0x20000, ERR_OPEN},
                      RefusalCase{"NoExisting", 0x20000, 0x20000, ERR_OPEN},
                      RefusalCase{"ModeOtherThan0x20000", 0x10002, 0, ERR_BAD_FORMAT}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(LocalDocument, AFileThatDoesNotParseIsLeftAsItWas) {
    vektest::WriteFileBytes("bad.pda", "7\n");
    vektest::WriteFileBytes("empty.pda", "");
    EXPECT_EQ(Open("bad.pda"), ERR_BAD_FORMAT);
    EXPECT_EQ(VekPdaError(document_), ERR_BAD_FORMAT);
    EXPECT_EQ(document_->handle, -1);
    EXPECT_EQ(Open("empty.pda"), ERR_READ_SHORT);
    EXPECT_EQ(VekPdaError(document_), ERR_READ_SHORT);
    EXPECT_EQ(Text("bad.pda"), "7\n");
    ASSERT_TRUE(vektest::FileExists("empty.pda"));
    EXPECT_EQ(Text("empty.pda"), "");
    // Closed by the parser: the files can be replaced at once.
    EXPECT_EQ(std::remove("bad.pda"), 0);
    EXPECT_EQ(std::remove("empty.pda"), 0);
}

TEST_F(LocalDocument, NoExistingButMayCreateReplacesTheFile) {
    vektest::WriteFileBytes("read.pda", kPdaFile);
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, 0x30000), 0);
    ASSERT_EQ(Open("read.pda"), VEK_OK);
    EXPECT_EQ(document_->writeMode, 1u);
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    EXPECT_EQ(Text("read.pda"), "");
}

} // namespace
