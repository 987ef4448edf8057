// test_files.cpp - files through the platform layer as the driver relies on them: creation
// dispositions, handle access, the read-only attribute, share modes, delete, seek, read and
// write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform_test_util.h"

namespace {

using namespace plat;
using vektest::Handle;
using vektest::fs::perms;

constexpr uint32_t kRead = kGenericRead;
constexpr uint32_t kWrite = kGenericWrite;
constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;
// Sharing covers reading and writing, not deleting, so a file opened this way still refuses to be
// deleted.
constexpr uint32_t kShareAll = kShareRead | kShareWrite;
constexpr uint32_t kAlreadyExists = 183; // what a successful overwrite leaves as last error
constexpr uint32_t kUntouched = 0xBADu;  // a last error no call here produces
// The build has to define VEK_TESTS_UNDER_WINE as a number, or this line does not compile.
constexpr bool kTestsRunUnderWine = VEK_TESTS_UNDER_WINE != 0;

// The position of a file; -1 when it cannot be asked.
int64_t Position(File file) {
    return vektest::SeekFrom(file, kFileCurrent);
}

// Splits the position into the two words the call takes. A low half of 0x80000000 or more is
// passed as a negative number, which is harmless because a high word goes with it. This resets the
// last error too, so tests set kUntouched after seeking.
bool Seek(File file, int64_t position) {
    int32_t high = static_cast<int32_t>(position >> 32);
    SetLastErrorCode(err::kSuccess);
    const uint32_t low = FileSetPointer(file, static_cast<int32_t>(position), &high, kFileBegin);
    return !(low == kInvalidSetFilePointer && LastError() != err::kSuccess);
}

// Reads up to count bytes. An empty string means the end of the file and "<failed>" a refused
// read, so the tests can tell the two apart in one comparison.
std::string ReadAll(File file, uint32_t count) {
    std::string bytes(count, '\0');
    uint32_t done = 0;
    if (!FileRead(file, &bytes[0], count, &done)) {
        return "<failed>";
    }
    bytes.resize(done);
    return bytes;
}

using Files = vektest::ScratchTest;

// The fixture: "old.bin" holds "old", "dir" is a directory; other names do not exist.
TEST_F(Files, DispositionsCreateTruncateOrRefuseAsWin32Does) {
    struct Case {
        const char* name;
        uint32_t disposition;
        uint32_t error; // 0: the open succeeds
        uint32_t lastErrorOnSuccess;
        const char* contentsAfter; // of the named file, null when it must not exist
    };
    // The pairs to compare are old.bin and new.bin under the same disposition. Overwriting an
    // existing file succeeds and still leaves 183 as the last error. A file used as a directory,
    // old.bin/new.bin, counts as a missing path, and kCreateNew on a directory reports that the
    // name exists rather than that access is denied.
    const Case cases[] = {
        {"old.bin", kCreateNew, err::kFileExists, 0, "old"},
        {"new.bin", kCreateNew, 0, err::kSuccess, ""},
        {"old.bin", kCreateAlways, 0, kAlreadyExists, ""},
        {"new.bin", kCreateAlways, 0, err::kSuccess, ""},
        {"old.bin", kOpenExisting, 0, err::kSuccess, "old"},
        {"new.bin", kOpenExisting, err::kFileNotFound, 0, nullptr},
        {"missing/new.bin", kOpenExisting, err::kPathNotFound, 0, nullptr},
        {"missing/new.bin", kCreateNew, err::kPathNotFound, 0, nullptr},
        {"missing/new.bin", kCreateAlways, err::kPathNotFound, 0, nullptr},
        {"old.bin/new.bin", kCreateAlways, err::kPathNotFound, 0, nullptr},
        {"dir", kOpenExisting, err::kAccessDenied, 0, nullptr},
        {"dir", kCreateAlways, err::kAccessDenied, 0, nullptr},
        {"dir", kCreateNew, err::kFileExists, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " disposition " + std::to_string(c.disposition));
        vektest::RemoveTree(dir_);
        vektest::fs::create_directories(Path("dir"));
        Put("old.bin", "old");

        SetLastErrorCode(kUntouched);
        Handle file = Open(c.name, kReadWrite, kShareAll, c.disposition);
        if (c.error != 0) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(LastError(), c.error);
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(LastError(), c.lastErrorOnSuccess);
            // The handle is closed before the contents are read by other means, so an open handle
            // cannot affect that check.
            file.reset();
        }
        if (c.contentsAfter != nullptr) {
            EXPECT_EQ(Contents(c.name), c.contentsAfter);
        } else if (std::string(c.name) != "dir") {
            EXPECT_FALSE(vektest::fs::exists(Path(c.name)));
        }
    }
}

// The error is the one for a missing path, not the one for a missing file, for opening and
// deleting alike.
TEST_F(Files, AnEmptyNameIsAMissingPath) {
    const VekWChar empty[] = {0};
    SetLastErrorCode(kUntouched);
    EXPECT_EQ(FileCreate(empty, kRead, kShareAll, kOpenExisting, kAttrNormal), nullptr);
    EXPECT_EQ(LastError(), err::kPathNotFound);
    EXPECT_FALSE(FileDelete(empty));
    EXPECT_EQ(LastError(), err::kPathNotFound);
}

// Names of every length around where a name stops fitting the layer's own bytes for its path
// (a few hundred bytes) reach the same file: created, reopened, refused as missing, deleted.
TEST_F(Files, NamesOfEveryLengthAroundTheShortNameLimitReachTheSameFile) {
    const std::string base = vektest::fs::absolute(dir_).string() + "/";
    ASSERT_LT(base.size(), 200u) << "the scratch directory leaves no room for the names";
    const std::string nest = base + std::string(230 - base.size(), 'd') + "/";
    vektest::fs::create_directories(nest);
    for (size_t length = 250; length <= 259; ++length) { // 259: the longest Windows path
        std::string path = nest;
        path += std::string(length - path.size(), 'n');
        const auto name = vektest::Wide(path);
        SCOPED_TRACE(length);
        Handle created(FileCreate(name.c_str(), kReadWrite, 0, kCreateNew, kAttrNormal));
        ASSERT_NE(created, nullptr);
        uint32_t done = 0;
        ASSERT_TRUE(FileWrite(created.get(), "abc", 3, &done));
        created.reset();
        EXPECT_TRUE(vektest::fs::exists(path));
        Handle reopened(FileCreate(name.c_str(), kRead, kShareAll, kOpenExisting, kAttrNormal));
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(ReadAll(reopened.get(), 8), "abc");
        reopened.reset();
        EXPECT_TRUE(FileDelete(name.c_str()));
        EXPECT_EQ(FileCreate(name.c_str(), kRead, kShareAll, kOpenExisting, kAttrNormal), nullptr);
        EXPECT_EQ(LastError(), err::kFileNotFound);
    }
}

TEST_F(Files, NonAsciiNamesReachTheFileSystemAsTheSameName) {
    // The name has characters of two, three and four UTF-8 bytes; the last of them needs a
    // surrogate pair in UTF-16. The literal is split after \x9F because the e that follows is a
    // hex digit and would otherwise become part of the escape.
    const std::string leaf = "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x98\x80.bin";
    // u8path reads the bytes as UTF-8 on every platform. A path built from the plain string would
    // use the narrow encoding of the system on Windows and might name another file.
    const auto onDisk = vektest::fs::u8path(Path(leaf));
    Handle file = Open(leaf, kReadWrite, 0, kCreateNew);
    ASSERT_NE(file, nullptr);
    // Closed first, since deleting an open file is refused.
    file.reset();
    EXPECT_TRUE(vektest::fs::exists(onDisk));
    EXPECT_TRUE(FileDelete(Name(leaf).c_str()));
    EXPECT_FALSE(vektest::fs::exists(onDisk));
}

TEST_F(Files, AHandleReadsAndWritesOnlyWithTheAccessItWasOpenedWith) {
    struct Case {
        uint32_t access;
        bool reads;
        bool writes;
    };
    const Case cases[] = {{kRead, true, false}, {kWrite, false, true}, {kReadWrite, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("access " + std::to_string(c.access));
        Put("data.bin", "abc");
        Handle file = Open("data.bin", c.access, kShareAll, kOpenExisting);
        ASSERT_NE(file, nullptr);

        char buffer[3] = {};
        // A value no transfer here returns, to show that a refused call sets the count to 0
        // instead of leaving it alone.
        uint32_t done = 99;
        SetLastErrorCode(kUntouched);
        EXPECT_EQ(FileRead(file.get(), buffer, 3, &done), c.reads);
        EXPECT_EQ(done, c.reads ? 3u : 0u);
        if (!c.reads) {
            EXPECT_EQ(LastError(), err::kAccessDenied);
        }
        // A read that succeeded has moved the pointer to 3, and the write must replace the bytes
        // from the start. The pointer can be moved under either kind of access.
        ASSERT_TRUE(Seek(file.get(), 0));
        done = 99;
        SetLastErrorCode(kUntouched);
        EXPECT_EQ(FileWrite(file.get(), "xyz", 3, &done), c.writes);
        EXPECT_EQ(done, c.writes ? 3u : 0u);
        if (!c.writes) {
            EXPECT_EQ(LastError(), err::kAccessDenied);
        }
        file.reset();
        EXPECT_EQ(Contents("data.bin"), c.writes ? "xyz" : "abc");
    }
}

// The last error is set back before each call, so that an earlier call's kInvalidHandle cannot
// pass for the next one's.
TEST_F(Files, NoFileIsAnInvalidHandleToEveryCall) {
    char buffer[1];
    uint32_t done = 0;
    int32_t high = 0;
    SetLastErrorCode(kUntouched);
    EXPECT_FALSE(FileRead(nullptr, buffer, 1, &done));
    EXPECT_EQ(LastError(), err::kInvalidHandle);
    SetLastErrorCode(kUntouched);
    EXPECT_FALSE(FileWrite(nullptr, "x", 1, &done));
    EXPECT_EQ(LastError(), err::kInvalidHandle);
    SetLastErrorCode(kUntouched);
    EXPECT_EQ(FileSetPointer(nullptr, 0, &high, kFileBegin), kInvalidSetFilePointer);
    EXPECT_EQ(LastError(), err::kInvalidHandle);
    SetLastErrorCode(kUntouched);
    EXPECT_FALSE(FileClose(nullptr));
    EXPECT_EQ(LastError(), err::kInvalidHandle);
}

// Whether the host lets its own means write a read-only file: Wine run as root leaves the
// read-only attribute to the kernel, which lets root write (Windows, and Wine run by any other
// user, refuse).
bool HostWritesReadOnlyFiles(const std::string& path) {
    // Opening for append tests the permission without truncating the file. The callers compare its
    // contents with "ro" later.
    return std::ofstream(path, std::ios::binary | std::ios::app).is_open();
}

// The read-only attribute, set both by creating with it and by the file system's own means.
TEST_F(Files, AReadOnlyFileRefusesWritingOverwritingAndDeleting) {
    Handle created = Open("created.bin", kReadWrite, 0, kCreateNew, kAttrReadOnly);
    ASSERT_NE(created, nullptr);
    uint32_t done = 0;
    EXPECT_TRUE(FileWrite(created.get(), "ro", 2, &done)) << "the creator keeps its access";
    // The creator shares nothing, so the opens below would be refused for sharing and not for the
    // attribute if this handle stayed open.
    created.reset();
    Put("marked.bin", "ro");
    vektest::fs::permissions(Path("marked.bin"),
                             perms::owner_write | perms::group_write | perms::others_write,
                             vektest::fs::perm_options::remove);
    const char* const leaves[] = {"created.bin", "marked.bin"};

    for (const char* leaf : leaves) {
        SCOPED_TRACE(leaf);
        EXPECT_EQ(vektest::fs::status(Path(leaf)).permissions() & perms::owner_write, perms::none);
        // Reading stays allowed. The temporary handle closes at the end of this statement, before
        // the delete, which would otherwise meet an open file.
        EXPECT_NE(Open(leaf, kRead, kShareAll, kOpenExisting), nullptr);
        SetLastErrorCode(kUntouched);
        EXPECT_FALSE(FileDelete(Name(leaf).c_str()));
        EXPECT_EQ(LastError(), err::kAccessDenied);
    }

    // Placed after the checks of permissions, reading and deleting, so those still run on a host
    // where the write checks below cannot hold.
    if (kTestsRunUnderWine && HostWritesReadOnlyFiles(Path("marked.bin"))) {
        GTEST_SKIP() << "Wine run as root does not keep read-only files from being written";
    }
    struct Case {
        uint32_t access;
        uint32_t disposition;
    };
    // The last case asks for reading alone and is refused all the same: kCreateAlways empties the
    // file, which is a change whatever access the handle would have had.
    const Case cases[] = {{kWrite, kOpenExisting},
                          {kReadWrite, kOpenExisting},
                          {kReadWrite, kCreateAlways},
                          {kRead, kCreateAlways}};
    for (const char* leaf : leaves) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(leaf) + " access " + std::to_string(c.access) +
                         " disposition " + std::to_string(c.disposition));
            SetLastErrorCode(kUntouched);
            Handle file = Open(leaf, c.access, kShareAll, c.disposition);
            const uint32_t error = LastError();
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(error, err::kAccessDenied);
        }
        EXPECT_EQ(Contents(leaf), "ro");
    }
}

TEST_F(Files, ShareModesDecideWhetherASecondOpenIsAllowed) {
    struct Case {
        uint32_t firstAccess, firstShare, secondAccess, secondShare;
        bool allowed;
    };
    // Two conditions must both hold: the first handle shares what the second wants to do, and the
    // second shares what the first already does. In the case of kWrite with kShareAll followed by
    // kRead with kShareRead, the first allows reading, but the second does not share the writing
    // under way, so it is refused.
    const Case cases[] = {
        {kRead, 0, kRead, kShareAll, false},           // no sharing at all
        {kRead, kShareRead, kRead, kShareRead, true},  // readers share
        {kRead, kShareRead, kWrite, kShareAll, false}, // the first does not share writing
        {kRead, kShareRead, kReadWrite, kShareAll, false},
        {kRead, kShareAll, kWrite, kShareRead, true},  // the second shares what the first does
        {kWrite, kShareAll, kRead, kShareRead, false}, // the second does not share writing
        {kRead, kShareAll, kRead, kShareWrite, false}, // the second does not share reading
        {kWrite, kShareWrite, kWrite, kShareWrite, true},
        {kReadWrite, kShareAll, kReadWrite, kShareAll, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.firstAccess) + "/" + std::to_string(c.firstShare) +
                     ", second " + std::to_string(c.secondAccess) + "/" +
                     std::to_string(c.secondShare));
        Put("data.bin", "abc");
        Handle first = Open("data.bin", c.firstAccess, c.firstShare, kOpenExisting);
        ASSERT_NE(first, nullptr);
        SetLastErrorCode(kUntouched);
        Handle second = Open("data.bin", c.secondAccess, c.secondShare, kOpenExisting);
        EXPECT_EQ(second != nullptr, c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(LastError(), err::kSharingViolation);
            first.reset();
            // The same arguments succeed once the first handle is closed, so the refusal above
            // came from the open handle and not from the request.
            EXPECT_NE(Open("data.bin", c.secondAccess, c.secondShare, kOpenExisting), nullptr)
                << "a closed file no longer holds its share mode";
        }
    }
}

TEST_F(Files, ShareModesHoldForTheFileNotTheName) {
    Put("data.bin", "abc");
    // Two names for one file. Share modes tracked by name would let the second open through.
    vektest::fs::create_hard_link(Path("data.bin"), Path("link.bin"));
    Handle first = Open("data.bin", kRead, 0, kOpenExisting);
    ASSERT_NE(first, nullptr);
    SetLastErrorCode(kUntouched);
    EXPECT_EQ(Open("link.bin", kRead, kShareAll, kOpenExisting), nullptr);
    EXPECT_EQ(LastError(), err::kSharingViolation);
}

TEST_F(Files, CreateAlwaysRefusedBySharingLeavesTheFileAlone) {
    Put("data.bin", "keep me");
    Handle first = Open("data.bin", kRead, kShareRead, kOpenExisting);
    ASSERT_NE(first, nullptr);
    SetLastErrorCode(kUntouched);
    // The sharing check must come before the truncation. In the other order the call would fail
    // and still have emptied the file.
    EXPECT_EQ(Open("data.bin", kReadWrite, kShareAll, kCreateAlways), nullptr);
    EXPECT_EQ(LastError(), err::kSharingViolation);
    EXPECT_EQ(ReadAll(first.get(), 100), "keep me");
    first.reset();
    EXPECT_EQ(Contents("data.bin"), "keep me");
}

TEST_F(Files, DeleteRefusesOpenFilesDirectoriesAndMissingNames) {
    Put("data.bin", "abc");
    vektest::fs::create_directories(Path("dir"));
    // Even a handle that shares both reading and writing blocks the delete.
    Handle file = Open("data.bin", kRead, kShareAll, kOpenExisting);
    ASSERT_NE(file, nullptr);

    struct Case {
        const char* leaf;
        uint32_t error;
    };
    const Case cases[] = {{"data.bin", err::kSharingViolation},
                          {"dir", err::kAccessDenied},
                          {"missing.bin", err::kFileNotFound},
                          {"missing/data.bin", err::kPathNotFound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        SetLastErrorCode(kUntouched);
        EXPECT_FALSE(FileDelete(Name(c.leaf).c_str()));
        EXPECT_EQ(LastError(), c.error);
    }
    // The refused deletes must have had no effect. The file then goes at the first try after its
    // handle is closed.
    EXPECT_TRUE(vektest::fs::exists(Path("data.bin")));
    EXPECT_TRUE(vektest::fs::is_directory(Path("dir")));

    file.reset();
    EXPECT_TRUE(FileDelete(Name("data.bin").c_str()));
    EXPECT_FALSE(vektest::fs::exists(Path("data.bin")));
}

// A 10-byte file, its pointer at start; each case moves it once.
TEST_F(Files, SetPointerMovesAsWin32DoesAndRefusesNegativePositions) {
    constexpr int64_t k4G = int64_t{1} << 32;
    struct Case {
        const char* what;
        int64_t start;
        int32_t low;
        bool withHigh;
        int32_t high;
        uint32_t method;
        int64_t position; // -1: the move fails and the pointer stays at start
        uint32_t error;
    };
    // From the end, the 10-byte file gives 10 + 5 = 15, which is allowed, and 10 - 11 = -1, which
    // is not. Going back from 4G + 5 with high -1 and low 0 takes off exactly 4G and leaves 5.
    const Case cases[] = {
        {"from the beginning", 4, 7, true, 0, kFileBegin, 7, 0},
        {"back from the current", 4, -3, true, -1, kFileCurrent, 1, 0},
        {"back from the current, low word alone", 4, -3, false, 0, kFileCurrent, 1, 0},
        {"back from the end", 4, -10, true, -1, kFileEnd, 0, 0},
        {"past the end", 4, 5, true, 0, kFileEnd, 15, 0},
        {"the low word is unsigned with a high word", 0, -16, true, 0, kFileBegin, k4G - 16, 0},
        {"high word", 0, 5, true, 1, kFileBegin, k4G + 5, 0},
        {"negative high word", k4G + 5, 0, true, -1, kFileCurrent, 5, 0},
        {"before the beginning", 4, -1, false, 0, kFileBegin, -1, err::kNegativeSeek},
        {"before the beginning, from the current", 4, -5, true, -1, kFileCurrent, -1,
         err::kNegativeSeek},
        {"before the beginning, from the end", 4, -11, true, -1, kFileEnd, -1, err::kNegativeSeek},
        {"far before the beginning", 4, 0, true, -2, kFileCurrent, -1, err::kNegativeSeek},
        {"an unknown method", 4, 0, true, 0, 3, -1, err::kInvalidParameter},
    };
    Put("data.bin", "0123456789");
    Handle file = Open("data.bin", kReadWrite, 0, kOpenExisting);
    ASSERT_NE(file, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own start, so a wrong move in one does not carry over into the next.
        ASSERT_TRUE(Seek(file.get(), c.start));
        int32_t high = c.high;
        SetLastErrorCode(kUntouched);
        const uint32_t low =
            FileSetPointer(file.get(), c.low, c.withHigh ? &high : nullptr, c.method);
        if (c.position < 0) {
            EXPECT_EQ(low, kInvalidSetFilePointer);
            // Checked before Position is called, because Position clears the last error.
            EXPECT_EQ(LastError(), c.error);
            EXPECT_EQ(Position(file.get()), c.start);
        } else {
            EXPECT_EQ(low, static_cast<uint32_t>(c.position));
            EXPECT_EQ(LastError(), kUntouched) << "success leaves the last error alone";
            if (c.withHigh) {
                EXPECT_EQ(high, static_cast<int32_t>(c.position >> 32));
            }
            EXPECT_EQ(Position(file.get()), c.position);
        }
    }
}

// Position 4294967295 has the low word 0xFFFFFFFF, the value that also reports failure. Here
// success must set the last error to 0, unlike an ordinary move, which leaves it alone; a caller
// has no other way to tell the two apart.
TEST_F(Files, APositionWhoseLowWordLooksLikeFailureSetsLastErrorZero) {
    Handle file = Open("data.bin", kReadWrite, 0, kCreateNew);
    ASSERT_NE(file, nullptr);
    int32_t high = 0;
    SetLastErrorCode(kUntouched);
    EXPECT_EQ(FileSetPointer(file.get(), -1, &high, kFileBegin), kInvalidSetFilePointer);
    EXPECT_EQ(LastError(), err::kSuccess);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(Position(file.get()), int64_t{0xFFFFFFFF});
}

TEST_F(Files, ReadingAtOrPastTheEndGivesNothingAndWritingThereExtendsTheFile) {
    Put("data.bin", "0123456789");
    Handle file = Open("data.bin", kReadWrite, 0, kOpenExisting);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file.get(), 100), "0123456789") << "a short read is whole";
    EXPECT_EQ(ReadAll(file.get(), 100), "");
    // Moving beyond the end does not lengthen the file, and a read there succeeds with no bytes.
    // The write then puts its byte at offset 15, which makes the file 16 bytes long with zeros at
    // offsets 10 to 14.
    ASSERT_TRUE(Seek(file.get(), 15));
    EXPECT_EQ(ReadAll(file.get(), 100), "");
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(file.get(), "x", 1, &done));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(Position(file.get()), 16);
    file.reset();
    EXPECT_EQ(Contents("data.bin"), std::string("0123456789") + std::string(5, '\0') + "x");
}

TEST_F(Files, LargeTransfersMoveEveryByteInOneCall) {
    // Three MiB and 7 bytes, so the transfer does not end on a round block size.
    std::vector<char> out(3 * 1024 * 1024 + 7);
    for (size_t i = 0; i < out.size(); ++i) {
        // i * 31 alone repeats every 256 bytes, which would make all blocks of 4096 alike. Adding
        // the block's number makes neighbouring blocks differ, so a block copied twice or put in
        // its neighbour's place is noticed.
        out[i] = static_cast<char>(i * 31 + i / 4096);
    }
    const auto size = static_cast<uint32_t>(out.size());
    Handle file = Open("big.bin", kReadWrite, 0, kCreateNew);
    ASSERT_NE(file, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(file.get(), out.data(), size, &done));
    EXPECT_EQ(done, size);
    ASSERT_TRUE(Seek(file.get(), 0));
    // Asks for 10 bytes more than the file has; the count must stop at the file's size.
    std::vector<char> in(out.size() + 10);
    ASSERT_TRUE(FileRead(file.get(), in.data(), static_cast<uint32_t>(in.size()), &done));
    EXPECT_EQ(done, size);
    in.resize(done);
    EXPECT_TRUE(in == out);
}

} // namespace

namespace {

// The read window survives the seeks that land inside it, the seek to the end included: a write
// made beside this layer (which it cannot see) does not show there until the window is refilled
// from outside it. Writes through this layer always show (test_file_stream_model.cpp).
TEST_F(Files, SeeksInsideTheReadWindowAndToTheEndKeepIt) {
    // Three windows long, so that offset 100 lies in the first and twice the window size lies
    // outside it.
    const std::string initial(3 * kFileReadBufferBytes, 'a');
    Put("window.bin", initial);
    Handle file = Open("window.bin", kRead, kShareAll, kOpenExisting);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file.get(), 26), std::string(26, 'a')); // the window now holds the start
    {
        // The inner scope closes the stream and so flushes both changes to the file before the
        // handle reads again. The handle was opened with kShareAll to let this writer in.
        std::fstream beside(Path("window.bin"), std::ios::in | std::ios::out | std::ios::binary);
        beside.seekp(100);
        beside.write("XYZ", 3);
        beside.seekp(2 * kFileReadBufferBytes);
        beside.write("XYZ", 3);
    }
    int32_t high = 0;
    // The size is asked for while the window is loaded. The old bytes read just below prove that
    // going to the end and back did not drop it.
    EXPECT_EQ(FileSetPointer(file.get(), 0, &high, kFileEnd), initial.size());
    ASSERT_TRUE(Seek(file.get(), 100));
    EXPECT_EQ(ReadAll(file.get(), 3), "aaa") << "served from the window kept across the seeks";
    // This read replaces the window, so the order matters: the old bytes at 100 must be checked
    // before it and the new ones after it.
    ASSERT_TRUE(Seek(file.get(), 2 * kFileReadBufferBytes));
    EXPECT_EQ(ReadAll(file.get(), 3), "XYZ") << "outside the window the file is read again";
    ASSERT_TRUE(Seek(file.get(), 100));
    EXPECT_EQ(ReadAll(file.get(), 3), "XYZ") << "the window left behind is not served again";
}

// A thread's own exit handlers that run after the platform's have ended: what the thread kept
// for its next open is gone, and files and local blocks used then still work and keep nothing.
struct AtThreadExit {
    std::function<void()> work;
    ~AtThreadExit() {
        if (work) {
            work();
        }
    }
};

thread_local AtThreadExit tAtExit;

TEST_F(Files, FilesAndLocalBlocksStillServeAThreadsLastExitHandlers) {
    Put("exit.bin", std::string(3 * kFileReadBufferBytes / 2, 'e'));
    const auto name = Name("exit.bin");
    bool worked = false;
    std::thread([&] {
        // Made before the thread first uses the platform, so that it ends after the platform's
        // own thread state.
        tAtExit.work = [&] {
            bool ok = true;
            for (int round = 0; round < 3; ++round) {
                File file = FileCreate(name.c_str(), kRead, kShareAll, kOpenExisting, kAttrNormal);
                ok = ok && file != nullptr && ReadAll(file, 4) == "eeee";
                ok = ok && FileClose(file);
                void* block = LocalAllocate(2048, true);
                ok = ok && block != nullptr && static_cast<unsigned char*>(block)[2047] == 0;
                LocalRelease(block);
            }
            worked = ok;
        };
        // Uses that leave the thread a closed file's record and a local block to keep.
        Handle file = Open("exit.bin", kRead, kShareAll, kOpenExisting);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadAll(file.get(), 4), "eeee");
        file.reset();
        LocalRelease(LocalAllocate(2048, false));
    }).join();
    EXPECT_TRUE(worked);
}

// Opens reuse what closes leave behind (a record and its window), so every open must read the
// bytes its file holds now: files rewritten beside the layer between opens, replaced by a new
// file of the name, several handles open at once and closed in any order, some on another
// thread.
TEST_F(Files, AnOpenReadsTheBytesTheFileHoldsNowWhateverWasOpenAndClosedBefore) {
    std::mt19937 random(20270102);
    constexpr int kNames = 5;
    std::vector<std::string> contents(kNames);
    for (int round = 0; round < 300; ++round) {
        const int name = static_cast<int>(random() % kNames);
        const std::string leaf = "reused" + std::to_string(name) + ".bin";
        std::string bytes(random() % (3 * kFileReadBufferBytes), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        if (random() % 4 == 0) {
            std::remove(Path(leaf).c_str()); // a new file of the name
        }
        Put(leaf, bytes);
        contents[name] = bytes;
        std::vector<Handle> open;
        const int handles = 1 + static_cast<int>(random() % 3);
        for (int h = 0; h < handles; ++h) {
            open.emplace_back(Open(leaf, kRead, kShareAll, kOpenExisting));
            ASSERT_NE(open.back(), nullptr) << "round " << round;
        }
        for (Handle& file : open) {
            std::string got;
            for (;;) {
                const uint32_t piece = 1 + random() % (kFileReadBufferBytes + 100);
                const std::string part = ReadAll(file.get(), piece);
                ASSERT_NE(part, "<failed>") << "round " << round;
                got += part;
                if (part.size() < piece) {
                    break;
                }
            }
            ASSERT_EQ(got, bytes) << "round " << round;
        }
        while (!open.empty()) {
            const auto at = open.begin() + static_cast<long>(random() % open.size());
            if (random() % 3 == 0) {
                std::thread([&file = *at] { file.reset(); }).join();
            }
            open.erase(at);
        }
    }
}

} // namespace

namespace {

// Small writes are held back and handed to the system together; every handle of this layer on
// the same file sees them at once, reading or seeking from the end, and a file created anew
// under them drops them with what they would have become.
TEST_F(Files, HeldWritesShowThroughEveryHandleOfTheFile) {
    Handle writer = Open("held.bin", kReadWrite, kShareAll, kCreateNew);
    Handle reader = Open("held.bin", kRead, kShareAll, kOpenExisting);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(writer.get(), "abc", 3, &done));
    ASSERT_TRUE(FileWrite(writer.get(), "def", 3, &done));
    // Asked through the reader although the writer wrote: held bytes belong to the file, not to
    // the handle they came through.
    EXPECT_TRUE(FileHoldsWrites(reader.get()));
    int32_t high = 0;
    EXPECT_EQ(FileSetPointer(reader.get(), 0, &high, kFileEnd), 6u) << "held bytes count";
    // This has to come before the reader's read, which hands the bytes on and makes them visible
    // to other means.
    EXPECT_EQ(Contents("held.bin"), "") << "other means see held bytes only once handed on";
    ASSERT_TRUE(Seek(reader.get(), 1));
    EXPECT_EQ(ReadAll(reader.get(), 10), "bcdef");
    EXPECT_FALSE(FileHoldsWrites(writer.get())) << "the read handed them on";
    EXPECT_EQ(Contents("held.bin"), "abcdef");

    ASSERT_TRUE(Seek(writer.get(), 2));
    ASSERT_TRUE(FileWrite(writer.get(), "XY", 2, &done));
    // The reader stopped at 6 after its last read. Writing over bytes 2 and 3 adds nothing behind
    // that point.
    EXPECT_EQ(ReadAll(reader.get(), 10), "") << "the reader stands at the end";
    ASSERT_TRUE(Seek(reader.get(), 0));
    // The reader still had the bytes it loaded before the change. A write through another handle
    // must make them stale, or cdef would show here in place of XYef.
    EXPECT_EQ(ReadAll(reader.get(), 10), "abXYef") << "a window read before is not served";

    // The writer stands at 4 after XY, so these bytes are held for offsets 4 and 5.
    ASSERT_TRUE(FileWrite(writer.get(), "zz", 2, &done));
    Handle recreated = Open("held.bin", kReadWrite, kShareAll, kCreateAlways);
    ASSERT_NE(recreated, nullptr);
    EXPECT_FALSE(FileHoldsWrites(writer.get()));
    // If the held bytes had survived the truncation, this close would write them at offset 4 of an
    // empty file, leaving four zeros and zz.
    writer.reset();
    EXPECT_EQ(Contents("held.bin"), "") << "bytes held under the cut were cut with the file";
}

// A held write that the system then refuses is reported by the writer's call that hands it on
// (its flush, its write elsewhere, its close), with the last error the write would have given;
// what did not reach the file stays held in place for the next try, which a close does not give.
TEST_F(Files, AHeldWriteTheSystemRefusesFailsTheWritersCallThatHandsItOn) {
    struct Fault {
        const char* what;
        uint32_t room;
        uint32_t error;
        uint32_t lastError;
    };
    const Fault faults[] = {{"a full disk", 0, 0, err::kDiskFull},
                            {"a disk full after 5 bytes", 5, 0, err::kDiskFull},
                            {"a device error", 0, err::kIoDevice, err::kIoDevice}};
    enum class Call { Flush, WriteElsewhere, Close };
    const Call calls[] = {Call::Flush, Call::WriteElsewhere, Call::Close};
    const std::string written = "0123456789abcdef";
    for (const Fault& f : faults) {
        for (const Call call : calls) {
            SCOPED_TRACE(std::string(f.what) + ", call " + std::to_string(static_cast<int>(call)));
            Put("refused.bin", "old");
            Handle writer = Open("refused.bin", kReadWrite, kShareAll, kOpenExisting);
            ASSERT_NE(writer, nullptr);
            ASSERT_TRUE(Seek(writer.get(), 2));
            uint32_t done = 0;
            for (size_t at = 0; at < written.size(); at += 4) {
                ASSERT_TRUE(FileWrite(writer.get(), written.data() + at, 4, &done));
            }
            TestFailFileWrite(1, f.room, f.error);
            done = 0;
            bool handedOn = false;
            bool heldLost = false;
            switch (call) {
            case Call::Flush:
                handedOn = FileFlush(writer.get());
                break;
            case Call::WriteElsewhere:
                ASSERT_TRUE(Seek(writer.get(), 40));
                handedOn = FileWrite(writer.get(), "!", 1, &done);
                break;
            case Call::Close:
                handedOn = FileClose(writer.release(), &heldLost);
                break;
            }
            const uint32_t error = LastError();
            TestFailFileWrite(0, 0, 0);
            EXPECT_FALSE(handedOn);
            EXPECT_EQ(error, f.lastError);
            EXPECT_EQ(done, 0u) << "the call itself moved nothing";
            // "old" with what reached the file written over it from offset 2.
            const std::string reached = f.room == 0 ? "old" : "ol" + written.substr(0, f.room);
            EXPECT_EQ(Contents("refused.bin"), reached);
            if (call == Call::Close) {
                EXPECT_TRUE(heldLost);
                continue; // what could not be handed on is gone with the handle, as reported
            }
            EXPECT_TRUE(FileHoldsWrites(writer.get())) << "the rest is still held";
            EXPECT_TRUE(FileFlush(writer.get())) << "and handed on at the next try";
            EXPECT_EQ(Contents("refused.bin"), "ol" + written);
            EXPECT_EQ(Position(writer.get()), call == Call::WriteElsewhere ? 40 : 18);
        }
    }
}

// While the disk refuses held bytes, a read never fails for them, whether the writer's handle
// or another makes it: it gets the file as the writer made it, held bytes laid over the file and
// zeros up to them where they lie past its end. The bytes stay the writer's to hand on.
TEST_F(Files, AReadWhileTheDiskRefusesHeldBytesGetsThemAndLeavesThemToTheWriter) {
    struct Case {
        const char* what;
        int64_t at; // where the writer's bytes go in the file "old"
        const char* seen;
        size_t seenSize;
    };
    const Case cases[] = {{"over the file", 1, "oXYZ", 4}, {"past its end", 6, "old\0\0\0XYZ", 9}};
    for (const Case& c : cases) {
        for (const bool sameHandle : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (sameHandle ? ", the writer reads" : ", another"));
            Put("refused.bin", "old");
            Handle writer = Open("refused.bin", kReadWrite, kShareAll, kOpenExisting);
            Handle other = Open("refused.bin", kRead, kShareAll, kOpenExisting);
            ASSERT_NE(writer, nullptr);
            ASSERT_NE(other, nullptr);
            ASSERT_TRUE(Seek(writer.get(), c.at));
            uint32_t done = 0;
            ASSERT_TRUE(FileWrite(writer.get(), "XYZ", 3, &done));
            TestFillDisk(true);
            File reader = sameHandle ? writer.get() : other.get();
            ASSERT_TRUE(Seek(reader, 0));
            const std::string seen(c.seen, c.seenSize);
            EXPECT_EQ(ReadAll(reader, 20), seen);
            ASSERT_TRUE(Seek(reader, 2));
            EXPECT_EQ(ReadAll(reader, 2), seen.substr(2, 2)) << "a read inside the file";
            EXPECT_EQ(Contents("refused.bin"), "old") << "nothing reached the file";
            EXPECT_TRUE(FileHoldsWrites(other.get()));
            EXPECT_FALSE(FileFlush(other.get()) && FileFlush(writer.get()))
                << "the writer's hand-over still fails";
            TestFillDisk(false);
            EXPECT_TRUE(FileFlush(writer.get()));
            EXPECT_EQ(Contents("refused.bin"), seen);
            ASSERT_TRUE(Seek(other.get(), 0));
            EXPECT_EQ(ReadAll(other.get(), 20), seen);
        }
    }
}

// Held bytes reach the system in spans that end where the file's units of the buffer's size
// do; a write that crosses such an end completes the span first. When the disk then refuses,
// the write reports what a short write to a full disk would: none of it held back when none of
// it reached the file (the held bytes before it wait for the next try), or the part that did,
// with nothing of the rest left behind.
TEST_F(Files, AWriteAcrossTheEndOfASpanThatTheDiskRefusesLeavesOnlyWhatReachedTheFile) {
    struct Case {
        uint32_t room;
        uint32_t done;
        const char* reached; // at the end of the file after a later hand-over
    };
    // The held 012 and the first three new bytes complete the span, so 012abc goes to the system
    // as one write. Room 0 and 2 take none of the new bytes: done is 0 and what is left of 012
    // stays held. Room 4 takes 012 and a, so done is 1 and nothing stays held.
    const Case cases[] = {{0, 0, "012"}, {2, 0, "012"}, {4, 1, "012a"}};
    const int64_t end = kFileReadBufferBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room));
        vektest::RemoveTree(dir_);
        vektest::fs::create_directories(dir_);
        Handle file = Open("span.bin", kReadWrite, kShareAll, kCreateNew);
        ASSERT_NE(file, nullptr);
        // Six bytes before the span's end. The three held bytes leave room for three more, and the
        // write of eight has to cross the end.
        ASSERT_TRUE(Seek(file.get(), end - 6));
        uint32_t done = 0;
        ASSERT_TRUE(FileWrite(file.get(), "012", 3, &done));
        TestFailFileWrite(1, c.room, 0);
        SetLastErrorCode(kUntouched);
        EXPECT_FALSE(FileWrite(file.get(), "abcdefgh", 8, &done));
        EXPECT_EQ(LastError(), err::kDiskFull);
        EXPECT_EQ(TestFailFileWrite(0, 0, 0), 0u);
        EXPECT_EQ(done, c.done);
        // The write began at end - 3, and the pointer advances by exactly what is reported as
        // done.
        EXPECT_EQ(Position(file.get()), end - 3 + c.done);
        EXPECT_EQ(FileHoldsWrites(file.get()), c.done == 0);
        // After room 0 or 2 this writes the rest of 012. After room 4 it has nothing to write and
        // still succeeds.
        EXPECT_TRUE(FileFlush(file.get()));
        file.reset();
        // The comparison covers the file's length too, so it shows that none of the refused bytes
        // were written later by the flush or the close.
        EXPECT_EQ(Contents("span.bin"),
                  std::string(static_cast<size_t>(end - 6), '\0') + c.reached);
    }
}

} // namespace
