// test_posix_version_info.cpp - POSIX version information, which a file's name gives: the part
// after ".so." is the FileVersion, under one translation when it starts with a digit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform.h"
#include "platform_test_util.h"

namespace {

using namespace plat;

// Creates empty files whose names alone differ, and reads version information from each in the
// order a caller must: ask for the size, fill a block of that size, then query values inside the
// block. A size of 0 means the name gives no information, and the case ends there. The pointers a
// query hands back are read while the block is still alive.
class PosixVersionInfo : public vektest::ScratchTest {};

TEST_F(PosixVersionInfo, TheNamesVersionPartIsTheVersionInformation) {
    const struct {
        const char* file;
        bool hasInformation;
        uint32_t translationBytes;
        const char* fileVersion; // null: none can be asked for
    } cases[] = {
        {"libh.so.51.180.0", true, 4, "51.180.0"}, {"libh.so.52.0", true, 4, "52.0"},
        {"libh.so.v51.180", true, 0, nullptr},     {"libh.so", false, 0, nullptr},
        {"libh.so.", false, 0, nullptr},           {"libh.dll", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Put(c.file, "");
        const std::string path = Path(c.file);
        const uint32_t size = FileVersionInfoSize(path.c_str());
        ASSERT_EQ(size > 0, c.hasInformation);
        if (!c.hasInformation) {
            continue;
        }
        std::vector<uint8_t> block(size);
        EXPECT_FALSE(FileVersionInfoRead(path.c_str(), size - 1, block.data())) << "too small";
        ASSERT_TRUE(FileVersionInfoRead(path.c_str(), size, block.data()));
        void* value = nullptr;
        // Starts at a value no case expects, so the length of 0 for "libh.so.v51.180" has to come
        // from the call.
        uint32_t length = 99;
        ASSERT_TRUE(VersionQueryValue(block.data(), "\\varfileinfo\\translation", &value, &length));
        EXPECT_EQ(length, c.translationBytes);
        const bool found = VersionQueryValue(
            block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &value, &length);
        // Stops on a mismatch, since value is only worth reading after a query that succeeded.
        ASSERT_EQ(found, c.fileVersion != nullptr);
        if (found) {
            EXPECT_STREQ(static_cast<const char*>(value), c.fileVersion);
            // The length counts the terminator: "52.0" gives 5.
            EXPECT_EQ(length, std::strlen(c.fileVersion) + 1);
        }
        EXPECT_FALSE(VersionQueryValue(block.data(), "\\StringFileInfo\\040904b0\\ProductName",
                                       &value, &length));
    }
}

} // namespace
