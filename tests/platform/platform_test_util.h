// platform_test_util.h - what the platform tests share: a directory of each test's own,
// handles that close themselves, 64-bit positions, and file names as UTF-16.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace vektest {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(plat::File file) const { plat::FileClose(file); }
};
using Handle = std::unique_ptr<plat::FileRecord, FileCloser>;

// Where a seek of 0 from `method` (plat::kFileCurrent, plat::kFileEnd) puts the file, in 64
// bits; -1 when the seek fails.
inline int64_t SeekFrom(plat::File file, uint32_t method) {
    int32_t high = 0;
    plat::SetLastErrorCode(plat::err::kSuccess);
    const uint32_t low = plat::FileSetPointer(file, 0, &high, method);
    if (low == plat::kInvalidSetFilePointer && plat::LastError() != plat::err::kSuccess) {
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

// Removes a tree, read-only files included.
inline void RemoveTree(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
}

// Each test works in a fresh directory named after it, under the working directory; names are
// relative, which every platform takes.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(info->test_suite_name()) + "." + info->name();
        RemoveTree(dir_);
        ASSERT_TRUE(fs::create_directory(dir_));
    }
    void TearDown() override { RemoveTree(dir_); }

    std::string Path(const std::string& leaf) const { return dir_ + "/" + leaf; }
    WString Name(const std::string& leaf) const { return Wide(Path(leaf)); }

    Handle Open(const std::string& leaf, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes = plat::kAttrNormal) const {
        return Handle(plat::FileCreate(Name(leaf).c_str(), access, share, disposition, attributes));
    }
    void Put(const std::string& leaf, const std::string& bytes) const {
        WriteFileBytes(Path(leaf), bytes);
    }
    std::string Contents(const std::string& leaf) const {
        const std::vector<uint8_t> bytes = ReadFileBytes(Path(leaf));
        return std::string(bytes.begin(), bytes.end());
    }

    std::string dir_;
};

} // namespace vektest
