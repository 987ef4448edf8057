// test_memory_library.cpp - the memory-stream library on its own: its tables, named files that
// are created, replaced, opened, grown, positioned and deleted, several handles on one name,
// the host's put and take, and many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vekramn.h"

using vektest::Wide;

namespace {

// Drives the memory-stream library directly through its own tables, with no document involved.
// Files live under names that start with mem: and stay in the library after their handles are
// closed, until they are deleted or taken out. The helpers open and read through the wide table,
// while Take moves a file's bytes to the host. Because the names outlast a single test, the tests
// use different names or remove what they made.
class MemoryLibrary : public ::testing::Test {
  protected:
    const IOFns& fns_ = *RIOGetIOFuncsW();
    IoHandle Create(const std::string& name, uint32_t attributes = 0) {
        return fns_.Open(Wide(name).c_str(), 0, 0, 0, attributes);
    }
    IoHandle Open(const std::string& name, uint32_t mode) {
        return fns_.OpenURL(Wide(name).c_str(), 0, 0, nullptr, mode);
    }
    std::string ReadAll(IoHandle h) {
        std::string out;
        // The small buffer forces several reads for longer files: ten bytes arrive as 7 and 3, and
        // a final 0 ends the loop.
        char buffer[7];
        int32_t got;
        while ((got = fns_.Read(h, buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(got, 0);
        return out;
    }
    // Takes the file out; "<none>" when there is none.
    std::string Take(const std::string& name) {
        void* data = nullptr;
        int32_t size = -1;
        if (VekramnTake(Wide(name).c_str(), &data, &size) != 0) {
            return "<none>";
        }
        // The bytes are copied before the release, since the buffer must not be used after it is
        // handed back to the library.
        std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
        VekramnRelease(data);
        return bytes;
    }
};

TEST_F(MemoryLibrary, TablesAreCompleteInBothWidths) {
    for (const IOFns* table : {RIOGetIOFuncsW(), RIOGetIOFuncs()}) {
        ASSERT_NE(table, nullptr);
        EXPECT_NE(table->Open, nullptr);
        EXPECT_NE(table->Delete, nullptr);
        EXPECT_NE(table->OpenURL, nullptr);
        EXPECT_NE(table->Close, nullptr);
        EXPECT_NE(table->Write, nullptr);
        EXPECT_NE(table->Read, nullptr);
        EXPECT_NE(table->Seek, nullptr);
        EXPECT_EQ(table->VersionReserved, 0);
    }
    EXPECT_EQ(RIOGetIOFuncsW()->Version, VEK_IOFNS_WIDE);
    EXPECT_EQ(RIOGetIOFuncs()->Version, VEK_IOFNS_NARROW);
}

TEST_F(MemoryLibrary, CreateReplacesUnlessANewFileIsAskedFor) {
    IoHandle h = Create("mem:a");
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Write(h, "old", 3), 0);
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_EQ(Create("mem:a", VEK_ATTR_CREATE_NEW), ERR_CREATE);
    h = Create("mem:a");
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Close(h), 0);
    // Take removes the file as well as returning it, which is why the create-new below succeeds
    // where the earlier one was refused.
    EXPECT_EQ(Take("mem:a"), "") << "replaced by an empty file";
    h = Create("mem:a", VEK_ATTR_CREATE_NEW);
    EXPECT_GT(h, 0);
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_EQ(Take("mem:a"), "");
}

TEST_F(MemoryLibrary, OpenFindsOnlyExistingMemoryNames) {
    EXPECT_EQ(Open("mem:missing", VEK_MODE_READ), ERR_OPEN);
    EXPECT_EQ(Create("file.bin"), ERR_INVALID_PARAMETER) << "not a memory name";
    EXPECT_EQ(Create("MEM:a"), ERR_INVALID_PARAMETER) << "the prefix is compared with case";
    ASSERT_EQ(VekramnPut(Wide("mem:").c_str(), "e", 1), 0);
    IoHandle h = Open("mem:", VEK_MODE_READ);
    ASSERT_GT(h, 0) << "the prefix alone is a name";
    EXPECT_EQ(ReadAll(h), "e");
    EXPECT_EQ(fns_.Write(h, "x", 1), ERR_ACCESS_DENIED) << "opened for reading";
    EXPECT_EQ(fns_.Close(h), 0);
    // A closed handle is recognised and refused, so a second close does no harm.
    EXPECT_EQ(fns_.Close(h), ERR_INVALID_HANDLE);
    EXPECT_EQ(Take("mem:"), "e");
}

TEST_F(MemoryLibrary, WritesLandAnywhereAndGrowTheFile) {
    IoHandle h = Create("mem:grow");
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Write(h, "abcdef", 6), 0);
    EXPECT_EQ(fns_.Seek(h, 2, VEK_SEEK_SET), 2);
    EXPECT_EQ(fns_.Write(h, "XY", 2), 0);
    EXPECT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), 4);
    // The file has 6 bytes, so three past its end is 9. Moving there does not grow it; the write
    // of Z does, to 10 bytes.
    EXPECT_EQ(fns_.Seek(h, 3, VEK_SEEK_END), 9) << "past the end";
    char byte;
    EXPECT_EQ(fns_.Read(h, &byte, 1), 0) << "nothing to read there yet";
    EXPECT_EQ(fns_.Write(h, "Z", 1), 0);
    EXPECT_EQ(fns_.Seek(h, -1, VEK_SEEK_SET), ERR_SEEK);
    // After Z the position is 10, and the refused seek before this one did not move it, so -11
    // would lead to -1.
    EXPECT_EQ(fns_.Seek(h, -11, VEK_SEEK_CUR), ERR_SEEK);
    // An unknown origin is told apart from a bad position: ERR_INVALID_PARAMETER, not ERR_SEEK.
    EXPECT_EQ(fns_.Seek(h, 0, 7), ERR_INVALID_PARAMETER);
    EXPECT_EQ(fns_.Seek(h, 0, VEK_SEEK_SET), 0);
    EXPECT_EQ(ReadAll(h), std::string("abXYef\0\0\0Z", 10)) << "the gap reads as zeros";
    EXPECT_EQ(fns_.Read(h, &byte, -1), ERR_INVALID_PARAMETER);
    // The position itself may reach the largest 32-bit value. One more byte there would need a
    // file size that int32_t cannot hold, so the write is refused.
    EXPECT_EQ(fns_.Seek(h, INT32_MAX, VEK_SEEK_SET), INT32_MAX);
    EXPECT_EQ(fns_.Write(h, "x", 1), ERR_DISK_FULL) << "a file stays below 2 GiB";
    EXPECT_EQ(fns_.Close(h), 0);
}

TEST_F(MemoryLibrary, HandlesOnOneNameShareItsBytesAndOutliveItsDeletion) {
    IoHandle writer = Create("mem:shared");
    ASSERT_GT(writer, 0);
    IoHandle reader = Open("mem:shared", VEK_MODE_READ);
    ASSERT_GT(reader, 0);
    EXPECT_NE(reader, writer);
    EXPECT_EQ(fns_.Write(writer, "12345", 5), 0);
    EXPECT_EQ(ReadAll(reader), "12345") << "each handle has its own position";
    // Deletion takes away the name at once, so a second delete and a new open both fail. The bytes
    // stay for the handles that are still open.
    EXPECT_EQ(fns_.Delete(Wide("mem:shared").c_str(), 0), 0);
    EXPECT_EQ(fns_.Delete(Wide("mem:shared").c_str(), 0), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(Open("mem:shared", VEK_MODE_READ), ERR_OPEN);
    EXPECT_EQ(fns_.Write(writer, "6", 1), 0);
    // The reader stopped at 5 after its first pass, so it now gets only the byte written at that
    // position after the deletion.
    EXPECT_EQ(ReadAll(reader), "6");
    EXPECT_EQ(fns_.Close(writer), 0);
    EXPECT_EQ(fns_.Close(reader), 0);
}

TEST_F(MemoryLibrary, TheHostPutsAndTakesBuffers) {
    // The length is given explicitly because the data starts with a zero byte, which would
    // otherwise end the string at once.
    const std::string bytes("\0\1\2page", 7);
    ASSERT_EQ(VekramnPut(Wide("mem:host").c_str(), bytes.data(), 7), 0);
    IoHandle h = Open("mem:host", VEK_MODE_READ_WRITE);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(h), bytes);
    EXPECT_EQ(fns_.Write(h, "!", 1), 0);
    // Reading to the end left the position at 7, so the exclamation mark is appended as the eighth
    // byte.
    EXPECT_EQ(Take("mem:host"), bytes + "!");
    EXPECT_EQ(Take("mem:host"), "<none>") << "taken out";
    // The handle is still open while the file is taken out, and closing it afterwards succeeds.
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_EQ(VekramnPut(Wide("other:x").c_str(), "x", 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(VekramnPut(Wide("mem:x").c_str(), nullptr, 1), ERR_INVALID_PARAMETER);
    VekramnRelease(nullptr);
}

TEST_F(MemoryLibrary, TheNarrowTableServesTheSameFiles) {
    const IOFns& narrow = *RIOGetIOFuncs();
    IoHandle h = narrow.Open("mem:narrow", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(narrow.Write(h, "n", 1), 0);
    EXPECT_EQ(narrow.Close(h), 0);
    h = Open("mem:narrow", VEK_MODE_READ);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(h), "n");
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_EQ(narrow.Delete("mem:narrow", 0), 0);
    EXPECT_EQ(narrow.OpenURL("mem:narrow", 0, 0, nullptr, 0), ERR_OPEN);
}

// Each thread recreates its own name 200 times while all eight put to one common name. Every round
// replaces the file, so each must end up holding its name exactly once, and the common file a
// single c.
TEST_F(MemoryLibrary, ManyThreadsWorkOnTheirOwnAndOnSharedNames) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            const std::string own = "mem:thread" + std::to_string(t);
            for (int round = 0; round < 200; ++round) {
                IoHandle h = Create(own);
                // A failed ASSERT returns from this lambda only: the thread ends early, while the
                // others go on and are still joined.
                ASSERT_GT(h, 0);
                ASSERT_EQ(fns_.Write(h, own.data(), static_cast<int32_t>(own.size())), 0);
                ASSERT_EQ(fns_.Close(h), 0);
                ASSERT_EQ(VekramnPut(Wide("mem:common").c_str(), "c", 1), 0);
            }
        });
    }
    // The threads use the fixture through this, so all must be finished before the files are
    // checked and the test returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(Take("mem:thread" + std::to_string(t)), "mem:thread" + std::to_string(t));
    }
    EXPECT_EQ(Take("mem:common"), "c");
}

} // namespace
