// test_memory_streams.cpp - "mem:" names through the driver's default functions, served by the
// memory-stream library beside the driver: which names are memory names, the delegation of
// every operation, failed opens, over-long names, both name widths, a first use from many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "io/io_handles.h"
#include "io/io_stream.h"
#include "memory_test_util.h"

using namespace memtest;

namespace {

// Loads the library through a first memory name.
void EnsureLoaded() {
    const IoHandle h = Create("mem:warmup");
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoClose(h), 0);
}

TEST(MemoryStreams, APrefixedNameIsServedByTheLibrary) {
    IoHandle h = Create("mem:doc");
    ASSERT_GT(h, 0);
    ASSERT_NE(LoadedLibrary(), nullptr) << "loaded at the first memory name";
    EXPECT_EQ(IoWrite(h, "hello", 5), 0);
    EXPECT_EQ(IoSeek(h, 1, VEK_SEEK_SET), 1);
    char got[4] = {};
    EXPECT_EQ(IoRead(h, got, 3), 3);
    EXPECT_EQ(std::string(got), "ell");
    EXPECT_EQ(IoClose(h), 0);
    EXPECT_FALSE(vektest::FileExists("mem:doc")) << "no local file";
    EXPECT_EQ(Take("mem:doc"), "hello");
}

TEST(MemoryStreams, OnlyTheExactPrefixMakesAMemoryName) {
    EnsureLoaded();
    ASSERT_EQ(Put("mem:x", "abc"), 0);
    EXPECT_EQ(OpenExisting("MEM:x"), ERR_OPEN) << "a local file, and there is none";
    EXPECT_EQ(OpenExisting("me"), ERR_OPEN);
    ASSERT_EQ(Put("mem:", "e"), 0);
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"mem:x", "abc"}, {"mem:", "e"}}) {
        IoHandle h = OpenExisting(name);
        ASSERT_GT(h, 0) << name;
        EXPECT_EQ(ReadAll(h), bytes);
        EXPECT_EQ(IoClose(h), 0);
    }
}

TEST(MemoryStreams, TheLibrarysResultsPassUnchanged) {
    EnsureLoaded();
    ASSERT_EQ(Put("mem:r", "data"), 0);
    IoHandle h = OpenExisting("mem:r", VEK_MODE_READ);
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoWrite(h, "x", 1), ERR_ACCESS_DENIED);
    EXPECT_EQ(IoSeek(h, 0, 9), ERR_INVALID_PARAMETER);
    EXPECT_EQ(IoSeek(h, 100, VEK_SEEK_SET), 100) << "the library allows positions past the end";
    char byte;
    EXPECT_EQ(IoRead(h, &byte, 1), 0);
    EXPECT_EQ(IoClose(h), 0);
    EXPECT_EQ(Delete("mem:r"), 0);
    EXPECT_EQ(Delete("mem:r"), ERR_FILE_NOT_FOUND);
}

// The library's Close fails here (its handle was closed behind the driver's back): the result
// comes back and the record is released all the same, which the leak checker watches.
TEST(MemoryStreams, CloseReleasesTheRecordWhateverTheLibrarySays) {
    EnsureLoaded();
    const IoHandle h = Create("mem:closed");
    ASSERT_GT(h, 0);
    const IoStream* stream = IoStreamFromHandle(h);
    ASSERT_NE(stream, nullptr);
    auto tables = reinterpret_cast<decltype(&RIOGetIOFuncsW)>(
        plat::ModuleSymbol(LoadedLibrary(), "RIOGetIOFuncsW"));
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(tables()->Close(stream->delegatedHandle), 0);
    EXPECT_EQ(IoClose(h), ERR_INVALID_HANDLE);
    EXPECT_EQ(Take("mem:closed"), "");
}

// A host keeps a handle after its close while streams come and go, more of them than the
// handle tables have slots: the stale handle never reaches a later stream, neither the driver's
// handle nor the library's behind it, and what it would have written lands nowhere. (The stale
// handle is not the first its slot gave out, which a slot's first generation would hide.)
TEST(MemoryStreams, AHandleKeptAfterItsCloseNeverReachesALaterStream) {
    const uint32_t openBefore = IoStreamsOpen();
    IoHandle stale = 0;
    for (int round = 0; round < 2; ++round) {
        stale = Create("mem:stale");
        ASSERT_GT(stale, 0);
        ASSERT_EQ(IoClose(stale), 0);
    }
    const IoHandle staleLibrary = OpenExisting("mem:stale");
    ASSERT_GT(staleLibrary, 0);
    const int32_t staleDelegated = IoStreamFromHandle(staleLibrary)->delegatedHandle;
    ASSERT_EQ(IoClose(staleLibrary), 0);
    const IOFns* library = reinterpret_cast<decltype(&RIOGetIOFuncsW)>(
        plat::ModuleSymbol(LoadedLibrary(), "RIOGetIOFuncsW"))();
    ASSERT_EQ(Put("mem:later", "kept"), 0);
    constexpr int kCycles = 3 * 65536 + 100;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const IoHandle h = OpenExisting("mem:later", VEK_MODE_READ_WRITE);
        ASSERT_GT(h, 0) << "cycle " << cycle;
        const bool reached = h == stale || IoWrite(stale, "X", 1) >= 0 ||
                             IoStreamFromHandle(h)->delegatedHandle == staleDelegated ||
                             library->Write(staleDelegated, "Y", 1) >= 0;
        ASSERT_EQ(IoClose(h), 0);
        ASSERT_FALSE(reached) << "a closed handle reached a stream at cycle " << cycle;
    }
    EXPECT_EQ(IoStreamsOpen(), openBefore) << "every stream's handle was withdrawn";
    EXPECT_EQ(Take("mem:later"), "kept");
    EXPECT_EQ(Take("mem:stale"), "");
}

TEST(MemoryStreams, AFailedLibraryOpenReportsTheDefaultsStatus) {
    const IoHandle h = Create("mem:exists");
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoClose(h), 0);
    // The library leaves last error 2 (file not found): an existing-target open ignores it.
    EXPECT_EQ(OpenExisting("mem:missing"), ERR_OPEN);
    // ... and 80 (file exists), which the mapping does not know.
    EXPECT_EQ(Create("mem:exists", VEK_ATTR_CREATE_NEW), ERR_CREATE);
}

TEST(MemoryStreams, ANameLongerThanTheRecordHoldsIsRefusedNotCut) {
    const std::string longest = "mem:" + std::string(255, 'n'); // 259 units and the terminator
    IoHandle h = Create(longest);
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoClose(h), 0);
    h = OpenExisting(longest);
    ASSERT_GT(h, 0);
    EXPECT_EQ(IoClose(h), 0);
    EXPECT_EQ(Take(longest), "");

    const std::string tooLong = longest + "n";
    EXPECT_EQ(Create(tooLong), ERR_NO_RESOURCES);
    EXPECT_EQ(Take(longest), "<none>") << "nothing made under the cut name";
    ASSERT_EQ(Put(tooLong, "t"), 0);
    EXPECT_EQ(OpenExisting(tooLong), ERR_NO_RESOURCES);
    EXPECT_EQ(Delete(tooLong), ERR_NO_RESOURCES); // refused as by every opener
    EXPECT_EQ(Take(tooLong), "t");
}

TEST(MemoryStreams, TheNarrowDefaultsReachAWideLibraryWithWideNames) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, nullptr), 0);
    IOFns narrow{};
    VekPdaGetIOFns(document, &narrow);
    ASSERT_EQ(narrow.Version, VEK_IOFNS_NARROW);
    IoHandle h = narrow.Open("mem:narrow", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(narrow.Write(h, "n", 1), 0);
    EXPECT_EQ(narrow.Close(h), 0);
    h = narrow.OpenURL("mem:narrow", 0, 0, nullptr, VEK_MODE_READ);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(h), "n");
    EXPECT_EQ(narrow.Close(h), 0);
    EXPECT_EQ(narrow.Delete("mem:narrow", 0), 0);
    EXPECT_EQ(Take("mem:narrow"), "<none>");
    VekPdaFree(document);
}

// Run in a process of its own: the registry's first use comes from many threads at once.
TEST(MemoryStreamsFirstUse, ThreadsOpeningAtOnceAllFindTheLibrary) {
    ASSERT_EQ(LoadedLibrary(), nullptr);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<IoHandle> handles(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads) {
            }
            handles[t] = Create("mem:first" + std::to_string(t));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_GT(handles[t], 0) << t;
        EXPECT_EQ(IoWrite(handles[t], "x", 1), 0);
        EXPECT_EQ(IoClose(handles[t]), 0);
        EXPECT_EQ(Take("mem:first" + std::to_string(t)), "x");
    }
}

} // namespace
