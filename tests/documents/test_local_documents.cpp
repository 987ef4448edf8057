// test_local_documents.cpp - document open and close over the default file functions on real
// files in the working directory: reading, creating, the refusals, and files that do not parse
// left as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A page in a file longer than positions reach (4 GiB + 26 bytes, sparse): the stream's end
// cannot be had, so it stays unknown, and the page, which lies within reach, reads back whole.
// (The end's low word, 26, was taken for where the stream stood and the page read 0 bytes.)
TEST_F(LocalDocument, APageInAFileLongerThanPositionsReachReadsBack) {
    constexpr int64_t kEnd = (int64_t{4} << 30) + 26;
    {
        std::fstream file("read.pda", std::ios::out | std::ios::binary | std::ios::trunc);
        file.write(kPdaFile.data(), static_cast<std::streamsize>(kPdaFile.size()));
        file.seekp(static_cast<std::streamoff>(kEnd - 1));
        file.put('\0');
    }
    ASSERT_EQ(std::filesystem::file_size("read.pda"), static_cast<uintmax_t>(kEnd));
    ASSERT_EQ(Open("read.pda"), VEK_OK);
    EXPECT_EQ(document_->endPosition, -1) << "the end is not known";
    PdaPage* page = nullptr;
    ASSERT_EQ(VekPdaPageOpen(document_, &page, 1, 0), 0);
    char data[16] = {};
    EXPECT_EQ(VekPdaPageRead(page, data, sizeof data), 3);
    EXPECT_EQ(std::string(data, 3), "abc");
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    std::remove("read.pda");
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

// An existing document is never created anew for a failure that does not say its name is
// absent: the open returns that failure, recorded, and the file keeps every byte.
class ExistingDocument : public LocalDocument {
  protected:
    void ExpectRefusedAndKept(const std::string& name, int32_t status,
                              const std::string& path = std::string()) {
        EXPECT_EQ(Open(name), status);
        EXPECT_EQ(VekPdaError(document_), status);
        EXPECT_LT(document_->handle, 0);
        EXPECT_EQ(Text(path.empty() ? name : path), kPdaFile);
    }
};

// A name of 260 units or more is refused before anything is opened or created, also when its
// file exists (reached here through a path of directories).
TEST_F(ExistingDocument, ANameTooLongForTheRecordIsRefusedAndTheFileKept) {
    std::string dir = "long";
    while (dir.size() < 260) {
        dir += "/" + std::string(40, 'd');
    }
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string name = dir + "/read.pda";
    vektest::WriteFileBytes(name, kPdaFile);
    if (Text(name) != kPdaFile) {
        GTEST_SKIP() << "this file system takes no path of " << name.size() << " characters";
    }
    ASSERT_GE(name.size(), 260u);
    ExpectRefusedAndKept(name, ERR_NO_RESOURCES);
    ExpectRefusedAndKept("file://" + name, ERR_NO_RESOURCES, name);
    std::filesystem::remove_all("long", error);
}

// The system says the name exists: a file in use without the sharing asked for, a directory.
TEST_F(ExistingDocument, AFileInUseIsNotReplaced) {
    vektest::WriteFileBytes("read.pda", kPdaFile);
    IOFns fns{};
    ASSERT_EQ(VekPdaGetIOFnsW(document_, &fns), 0);
    const vektest::WString wide = vektest::Wide("read.pda");
    const IoHandle exclusive = fns.OpenURL(wide.c_str(), 0, 0, nullptr, VEK_MODE_SHARE_NONE);
    ASSERT_GT(exclusive, 0);
    EXPECT_EQ(Open("read.pda"), ERR_LOCK_VIOLATION);
    EXPECT_EQ(VekPdaError(document_), ERR_LOCK_VIOLATION);
    EXPECT_EQ(fns.Close(exclusive), 0);
    EXPECT_EQ(Text("read.pda"), kPdaFile); // read once the file is shared again
    EXPECT_EQ(Open("read.pda"), VEK_OK);
}

TEST_F(ExistingDocument, ADirectoryIsNotReplaced) {
    std::error_code error;
    std::filesystem::remove_all("folder.pda", error);
    ASSERT_TRUE(std::filesystem::create_directory("folder.pda"));
    EXPECT_EQ(Open("folder.pda"), ERR_ACCESS_DENIED);
    EXPECT_EQ(VekPdaError(document_), ERR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_directory("folder.pda"));
    std::filesystem::remove_all("folder.pda", error);
}

// A wide name that a narrow table cannot take without loss is refused before any I/O: its
// default character would make another legal name, here that of an unrelated file.
TEST_F(ExistingDocument, ANameWithoutANarrowFormOpensNoOtherFile) {
    vektest::WriteFileBytes("a_.pda", kPdaFile);
    vektest::WriteFileBytes("a?.pda", kPdaFile); // where the system allows such a name
    IOFns narrow{};
    ASSERT_EQ(VekPdaGetIOFns(document_, &narrow), 0);
    ASSERT_EQ(VekPdaSetIOFns(document_, &narrow), 0);
    const VekWChar lone[] = {u'a', 0xD800, u'.', u'p', u'd', u'a'};
    ASSERT_EQ(vektest::SetWideName(document_, vektest::WString(lone, 6)), 0);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_OPEN);
    EXPECT_EQ(VekPdaError(document_), ERR_OPEN);
    EXPECT_LT(document_->handle, 0);
    EXPECT_EQ(Text("a_.pda"), kPdaFile);
    if (vektest::FileExists("a?.pda")) {
        EXPECT_EQ(Text("a?.pda"), kPdaFile);
        std::remove("a?.pda");
    }
    std::remove("a_.pda");
}

} // namespace
