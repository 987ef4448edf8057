// test_files.cpp - files through the platform layer as the driver relies on them: creation
// dispositions, handle access, the read-only attribute, share modes, delete, seek, read and
// write.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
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
constexpr uint32_t kShareAll = kShareRead | kShareWrite;
constexpr uint32_t kAlreadyExists = 183; // what a successful overwrite leaves as last error
constexpr uint32_t kUntouched = 0xBADu;  // a last error no call here produces
constexpr bool kTestsRunUnderWine = VEK_TESTS_UNDER_WINE != 0;

// The position of a file, and whether that could be asked.
int64_t Position(File file) {
    int32_t high = 0;
    SetLastErrorCode(err::kSuccess);
    const uint32_t low = FileSetPointer(file, 0, &high, kFileCurrent);
    if (low == kInvalidSetFilePointer && LastError() != err::kSuccess) {
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

bool Seek(File file, int64_t position) {
    int32_t high = static_cast<int32_t>(position >> 32);
    SetLastErrorCode(err::kSuccess);
    const uint32_t low = FileSetPointer(file, static_cast<int32_t>(position), &high, kFileBegin);
    return !(low == kInvalidSetFilePointer && LastError() != err::kSuccess);
}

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
            file.reset();
        }
        if (c.contentsAfter != nullptr) {
            EXPECT_EQ(Contents(c.name), c.contentsAfter);
        } else if (std::string(c.name) != "dir") {
            EXPECT_FALSE(vektest::fs::exists(Path(c.name)));
        }
    }
}

TEST_F(Files, AnEmptyNameIsAMissingPath) {
    const VekWChar empty[] = {0};
    SetLastErrorCode(kUntouched);
    EXPECT_EQ(FileCreate(empty, kRead, kShareAll, kOpenExisting, kAttrNormal), nullptr);
    EXPECT_EQ(LastError(), err::kPathNotFound);
    EXPECT_FALSE(FileDelete(empty));
    EXPECT_EQ(LastError(), err::kPathNotFound);
}

TEST_F(Files, NonAsciiNamesReachTheFileSystemAsTheSameName) {
    const std::string leaf = "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x98\x80.bin";
    const auto onDisk = vektest::fs::u8path(Path(leaf));
    Handle file = Open(leaf, kReadWrite, 0, kCreateNew);
    ASSERT_NE(file, nullptr);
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
        uint32_t done = 99;
        SetLastErrorCode(kUntouched);
        EXPECT_EQ(FileRead(file.get(), buffer, 3, &done), c.reads);
        EXPECT_EQ(done, c.reads ? 3u : 0u);
        if (!c.reads) {
            EXPECT_EQ(LastError(), err::kAccessDenied);
        }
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
    return std::ofstream(path, std::ios::binary | std::ios::app).is_open();
}

// The read-only attribute, set both by creating with it and by the file system's own means.
TEST_F(Files, AReadOnlyFileRefusesWritingOverwritingAndDeleting) {
    Handle created = Open("created.bin", kReadWrite, 0, kCreateNew, kAttrReadOnly);
    ASSERT_NE(created, nullptr);
    uint32_t done = 0;
    EXPECT_TRUE(FileWrite(created.get(), "ro", 2, &done)) << "the creator keeps its access";
    created.reset();
    Put("marked.bin", "ro");
    vektest::fs::permissions(Path("marked.bin"),
                             perms::owner_write | perms::group_write | perms::others_write,
                             vektest::fs::perm_options::remove);
    const char* const leaves[] = {"created.bin", "marked.bin"};

    for (const char* leaf : leaves) {
        SCOPED_TRACE(leaf);
        EXPECT_EQ(vektest::fs::status(Path(leaf)).permissions() & perms::owner_write, perms::none);
        EXPECT_NE(Open(leaf, kRead, kShareAll, kOpenExisting), nullptr);
        SetLastErrorCode(kUntouched);
        EXPECT_FALSE(FileDelete(Name(leaf).c_str()));
        EXPECT_EQ(LastError(), err::kAccessDenied);
    }

    if (kTestsRunUnderWine && HostWritesReadOnlyFiles(Path("marked.bin"))) {
        GTEST_SKIP() << "Wine run as root does not keep read-only files from being written";
    }
    struct Case {
        uint32_t access;
        uint32_t disposition;
    };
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
            EXPECT_NE(Open("data.bin", c.secondAccess, c.secondShare, kOpenExisting), nullptr)
                << "a closed file no longer holds its share mode";
        }
    }
}

TEST_F(Files, ShareModesHoldForTheFileNotTheName) {
    Put("data.bin", "abc");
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
    EXPECT_EQ(Open("data.bin", kReadWrite, kShareAll, kCreateAlways), nullptr);
    EXPECT_EQ(LastError(), err::kSharingViolation);
    EXPECT_EQ(ReadAll(first.get(), 100), "keep me");
    first.reset();
    EXPECT_EQ(Contents("data.bin"), "keep me");
}

TEST_F(Files, DeleteRefusesOpenFilesDirectoriesAndMissingNames) {
    Put("data.bin", "abc");
    vektest::fs::create_directories(Path("dir"));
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
        ASSERT_TRUE(Seek(file.get(), c.start));
        int32_t high = c.high;
        SetLastErrorCode(kUntouched);
        const uint32_t low =
            FileSetPointer(file.get(), c.low, c.withHigh ? &high : nullptr, c.method);
        if (c.position < 0) {
            EXPECT_EQ(low, kInvalidSetFilePointer);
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
    std::vector<char> out(3 * 1024 * 1024 + 7);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(i * 31 + i / 4096);
    }
    const auto size = static_cast<uint32_t>(out.size());
    Handle file = Open("big.bin", kReadWrite, 0, kCreateNew);
    ASSERT_NE(file, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(file.get(), out.data(), size, &done));
    EXPECT_EQ(done, size);
    ASSERT_TRUE(Seek(file.get(), 0));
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
    const std::string initial(3 * kFileReadBufferBytes, 'a');
    Put("window.bin", initial);
    Handle file = Open("window.bin", kRead, kShareAll, kOpenExisting);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file.get(), 26), std::string(26, 'a')); // the window now holds the start
    {
        std::fstream beside(Path("window.bin"), std::ios::in | std::ios::out | std::ios::binary);
        beside.seekp(100);
        beside.write("XYZ", 3);
        beside.seekp(2 * kFileReadBufferBytes);
        beside.write("XYZ", 3);
    }
    int32_t high = 0;
    EXPECT_EQ(FileSetPointer(file.get(), 0, &high, kFileEnd), initial.size());
    ASSERT_TRUE(Seek(file.get(), 100));
    EXPECT_EQ(ReadAll(file.get(), 3), "aaa") << "served from the window kept across the seeks";
    ASSERT_TRUE(Seek(file.get(), 2 * kFileReadBufferBytes));
    EXPECT_EQ(ReadAll(file.get(), 3), "XYZ") << "outside the window the file is read again";
    ASSERT_TRUE(Seek(file.get(), 100));
    EXPECT_EQ(ReadAll(file.get(), 3), "XYZ") << "the window left behind is not served again";
}

} // namespace
