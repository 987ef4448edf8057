// test_files_posix.cpp - what the POSIX file layer does with what is not a disk file: a pipe is
// read exactly as asked, never ahead, so that bytes beyond a read stay in the pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "platform_test_util.h"

namespace {

using namespace plat;
using FileBuffering = vektest::ScratchTest;

TEST_F(FileBuffering, APipeIsReadExactlyAsAskedAndNeverAhead) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // Held open for reading and writing, the pipe opens for reading without waiting.
    const int other = open(Path("pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(other, "0123456789", 10), 10);
    vektest::Handle file = Open("pipe", kGenericRead, kShareRead | kShareWrite, kOpenExisting);
    ASSERT_NE(file, nullptr);
    char bytes[4] = {};
    uint32_t done = 0;
    ASSERT_TRUE(FileRead(file.get(), bytes, 4, &done));
    EXPECT_EQ(std::string(bytes, done), "0123");
    char rest[16] = {};
    EXPECT_EQ(read(other, rest, sizeof rest), 6) << "the bytes not asked for are still there";
    EXPECT_EQ(std::string(rest, 6), "456789");
    close(other);
}

} // namespace
