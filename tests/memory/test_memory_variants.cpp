// test_memory_variants.cpp - the registry against builds of the memory-stream library that it
// must refuse or treat with care, each in a directory and a process of its own (the ctest entry
// picks the suite): a table below version 3, a version-3 table, a table with empty slots, no
// library at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "io/io_handles.h"
#include "memory_test_util.h"

using namespace memtest;

namespace {

// A name the local-file branch gets once the registry refuses the prefix: on POSIX it is a
// file name like any other; Windows refuses the colon.
void ExpectOrdinaryName(const std::string& name) {
    const IoHandle h = Create(name);
    if (h > 0) {
        EXPECT_EQ(IoClose(h), 0);
        EXPECT_TRUE(vektest::FileExists(name)) << "made as a local file";
        std::remove(name.c_str());
    }
    EXPECT_EQ(OpenExisting(name), ERR_OPEN);
}

TEST(TableVersion2, IsUnloadedAndNeverUsedAgain) {
    EXPECT_EQ(OpenExisting("mem:x"), ERR_OPEN);
    EXPECT_EQ(LoadedLibrary(), nullptr) << "unloaded again";
    ExpectOrdinaryName("mem:y");
    EXPECT_EQ(LoadedLibrary(), nullptr) << "not loaded a second time";
}

// Only RIOGetIOFuncs is exported: its version-3 table gets names in the ANSI code page, from
// the wide defaults as from the narrow ones. A wide name would reach it as "m".
TEST(NarrowTable, ReceivesNarrowNamesFromBothDefaults) {
    IoHandle h = Create("mem:wide");
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoWrite(h, "w", 1), 0);
    EXPECT_EQ(IoClose(h), 0);
    EXPECT_EQ(Take("mem:wide"), "w");

    h = IoOpen("mem:narrow", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoWrite(h, "n", 1), 0);
    EXPECT_EQ(IoClose(h), 0);
    h = OpenExisting("mem:narrow");
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(h), "n");
    EXPECT_EQ(IoClose(h), 0);
    EXPECT_EQ(Delete("mem:narrow"), 0);
    EXPECT_EQ(IoDelete("mem:narrow", 0), ERR_FILE_NOT_FOUND);
}

// The table has OpenURL and Close only: every other operation reports ERR_IO, or what the last
// error maps to.
TEST(MissingSlots, OperationsWithoutASlotReportTheMappedLastError) {
    EXPECT_EQ(OpenExisting("mem:load"), ERR_OPEN); // loads the library
    ASSERT_EQ(Put("mem:r", "abc"), 0);
    plat::SetLastErrorCode(0);
    EXPECT_EQ(Create("mem:c"), ERR_CREATE);
    plat::SetLastErrorCode(plat::err::kAccessDenied);
    EXPECT_EQ(Create("mem:c"), ERR_ACCESS_DENIED);
    plat::SetLastErrorCode(0);
    EXPECT_EQ(Delete("mem:r"), ERR_IO);

    const IoHandle h = OpenExisting("mem:r");
    ASSERT_GT(h, 0);
    char buffer[4];
    plat::SetLastErrorCode(0);
    EXPECT_EQ(IoRead(h, buffer, 3), ERR_IO);
    EXPECT_EQ(IoWrite(h, "x", 1), ERR_IO);
    EXPECT_EQ(IoSeek(h, 0, VEK_SEEK_SET), ERR_IO);
    plat::SetLastErrorCode(plat::err::kInvalidHandle);
    EXPECT_EQ(IoRead(h, buffer, 3), ERR_INVALID_HANDLE);
    // A close without a slot fails and still ends the stream.
    const uint32_t open = IoStreamsOpen();
    plat::SetLastErrorCode(0);
    EXPECT_EQ(IoClose(h), ERR_IO);
    EXPECT_EQ(IoStreamsOpen(), open - 1);
    EXPECT_EQ(IoClose(h), ERR_INVALID_HANDLE) << "the handle is no stream's any more";
    EXPECT_EQ(Take("mem:r"), "abc");
}

// The library is tried once; put in place afterwards, it is still not loaded.
TEST(LibraryAbsent, IsTriedOnceAndTheNamesAreOrdinaryFromThenOn) {
    EXPECT_EQ(OpenExisting("mem:x"), ERR_OPEN);
    EXPECT_EQ(LoadedLibrary(), nullptr);
    const std::filesystem::path arrived = VEK_MEMORY_LIBRARY_NAME;
    std::filesystem::copy_file(VEK_MEMORY_LIBRARY, arrived,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(OpenExisting("mem:x"), ERR_OPEN);
    ExpectOrdinaryName("mem:y");
    EXPECT_EQ(LoadedLibrary(), nullptr) << "not tried again";
    std::filesystem::remove(arrived);
}

} // namespace
