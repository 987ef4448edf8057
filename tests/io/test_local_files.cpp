// test_local_files.cpp - the default stream functions on local files: create, open existing,
// the write re-open, read, write, seek, close, delete, and the error mapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/text_convert.h"
#include "io/io_errors.h"
#include "io/io_handles.h"
#include "io/io_stream.h"
#include "io/io_table.h"
#include "platform.h"
#include "test_support.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

// Exercises the default stream functions against real files in the current directory. SetUp makes
// a document and copies its wide table into fns_; the tests then open or create a file through the
// helpers and pass the returned handle to Read, Write, Seek and Close. An opener returns either a
// positive handle or an error code in its place, so the tests check the sign before they go on.
// The mapping from Win32 errors to status codes is tested apart from the fixture, since it needs
// no file.
class LocalFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VekPdaNew2(&document_, nullptr), 0);
        VekPdaGetIOFnsW(document_, &fns_);
    }
    void TearDown() override {
        VekPdaFree(document_);
        for (const char* name : {"a.bin", "ro.bin", "new.bin"}) {
            std::error_code ec;
            // Write permission comes back first, because Windows can refuse to delete a read-only
            // file. The error_code overloads keep a name that the test never made from throwing.
            std::filesystem::permissions(name, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
            std::filesystem::remove(name, ec);
        }
    }
    IoHandle OpenUrl(const std::string& name, uint32_t mode) {
        // The temporary wide string lives until the end of this statement, so the name pointer is
        // valid for the length of the call and no longer.
        return fns_.OpenURL(Wide(name).c_str(), 0, 0, nullptr, mode);
    }
    IoHandle Create(const std::string& name, uint32_t attributes) {
        return fns_.Open(Wide(name).c_str(), 0, 0, 0, attributes);
    }
    int32_t Read(IoHandle h, std::string& out, int32_t count) {
        // The buffer gets its full size before the call, since Read writes straight into it.
        // Afterwards it is cut to the bytes received: asking for 10 and getting 3 leaves 3, and an
        // error leaves an empty string.
        out.assign(static_cast<size_t>(count), '\0');
        const int32_t got = fns_.Read(h, &out[0], count);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return got;
    }
    static void MakeReadOnly(const std::string& name) {
        std::filesystem::permissions(name,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }
    PdaDocument* document_ = nullptr;
    IOFns fns_{};
};

TEST_F(LocalFiles, CreateReplacesAnExistingFileUnlessANewOneIsAskedFor) {
    vektest::WriteFileBytes("a.bin", "old contents");
    IoHandle h = Create("a.bin", 0);
    ASSERT_GT(h, 0);
    // The twelve old bytes are gone as soon as the file is created, before anything is written.
    EXPECT_EQ(vektest::ReadFileBytes("a.bin").size(), 0u);
    EXPECT_EQ(fns_.Write(h, "xyz", 3), 0); // success is 0, not the count
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_EQ(vektest::ReadFileBytes("a.bin").size(), 3u);

    // Create-new on an existing file: Win32 error 80 is not mapped, so the default stands.
    EXPECT_EQ(Create("a.bin", VEK_ATTR_CREATE_NEW), ERR_CREATE);
    // The refused create must not have emptied the file, so the three bytes written above are
    // still there.
    EXPECT_EQ(vektest::ReadFileBytes("a.bin").size(), 3u);
    h = Create("new.bin", VEK_ATTR_CREATE_NEW);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Close(h), 0);
}

TEST_F(LocalFiles, CreateReadOnlyGivesAReadOnlyHandle) {
    IoHandle h = Create("ro.bin", VEK_ATTR_READ_ONLY);
    ASSERT_GT(h, 0);
    // The limit applies to the very handle that created the file, not just to later opens.
    EXPECT_EQ(fns_.Write(h, "x", 1), ERR_ACCESS_DENIED);
    EXPECT_EQ(fns_.Close(h), 0);
    h = OpenUrl("ro.bin", VEK_MODE_READ);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Close(h), 0);
}

// A missing file and a missing directory normally leave Win32 errors 2 and 3, which MapLastError
// turns into ERR_FILE_NOT_FOUND. Opening an existing file does not pass that on: the caller sees
// ERR_OPEN for both.
TEST_F(LocalFiles, OpenExistingOfAMissingFileIsErrOpenWhateverTheLastError) {
    EXPECT_EQ(OpenUrl("missing.bin", VEK_MODE_READ), ERR_OPEN);
    EXPECT_EQ(OpenUrl("no-such-dir/missing.bin", VEK_MODE_READ_WRITE), ERR_OPEN);
    EXPECT_EQ(OpenUrl("", VEK_MODE_READ), ERR_OPEN);
}

TEST_F(LocalFiles, FilePrefixInAnyCaseIsDropped) {
    vektest::WriteFileBytes("a.bin", "abc");
    for (const char* prefix : {"file://", "FILE://", "File://"}) {
        IoHandle h = OpenUrl(std::string(prefix) + "a.bin", VEK_MODE_READ);
        ASSERT_GT(h, 0) << prefix;
        std::string got;
        EXPECT_EQ(Read(h, got, 10), 3);
        EXPECT_EQ(got, "abc");
        EXPECT_EQ(fns_.Close(h), 0);
    }
    // Deleting uses the name as passed: the prefixed name is no file.
    EXPECT_LT(fns_.Delete(Wide("file://a.bin").c_str(), 0), 0);
    EXPECT_TRUE(vektest::FileExists("a.bin"));
}

TEST_F(LocalFiles, ReadWriteModeReadsFirstAndWritesWhereTheReadsStopped) {
    vektest::WriteFileBytes("a.bin", "0123456789");
    IoHandle h = OpenUrl("a.bin", VEK_MODE_READ_WRITE);
    ASSERT_GT(h, 0);
    std::string got;
    EXPECT_EQ(Read(h, got, 4), 4);
    // The first write re-opens the file and has to carry the read position across. After four
    // bytes read, AB lands on bytes 4 and 5 and CD on 6 and 7; a lost position would put AB over
    // the leading 01.
    EXPECT_EQ(fns_.Write(h, "AB", 2), 0);
    EXPECT_EQ(fns_.Write(h, "CD", 2), 0);
    EXPECT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), 8);
    // The stream can still be read after the switch to writing. Ten bytes are asked for, but only
    // the two after position 8 remain.
    EXPECT_EQ(Read(h, got, 10), 2);
    EXPECT_EQ(got, "89");
    EXPECT_EQ(fns_.Close(h), 0);
    const auto bytes = vektest::ReadFileBytes("a.bin");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123ABCD89");
}

TEST_F(LocalFiles, ReadWriteModeOnAReadOnlyFileFallsBackThenIsDenied) {
    vektest::WriteFileBytes("ro.bin", "0123456789");
    MakeReadOnly("ro.bin");
    // Where read-only files can be written all the same, the re-open would succeed and the
    // refusals expected below would not come.
    if (vektest::ReadOnlyIgnoredHere("ro.bin")) {
        GTEST_SKIP() << "Wine run as root lets read-only files be written";
    }
    IoHandle h = OpenUrl("ro.bin", VEK_MODE_READ_WRITE);
    ASSERT_GT(h, 0);
    std::string got;
    EXPECT_EQ(Read(h, got, 3), 3);
    // The open above succeeded by falling back to reading, so the refusal shows up only at the
    // first write, as ERR_WRITE from the failed re-open. From then on the stream counts as
    // read-only, and the next write gets ERR_ACCESS_DENIED instead.
    EXPECT_EQ(fns_.Write(h, "X", 1), ERR_WRITE);
    EXPECT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), 3); // the position survived the re-open
    EXPECT_EQ(Read(h, got, 2), 2);
    EXPECT_EQ(got, "34");
    EXPECT_EQ(fns_.Write(h, "X", 1), ERR_ACCESS_DENIED);
    EXPECT_EQ(fns_.Close(h), 0);
    const auto bytes = vektest::ReadFileBytes("ro.bin");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

TEST_F(LocalFiles, ReadOnlyModeRefusesWrites) {
    vektest::WriteFileBytes("a.bin", "abc");
    IoHandle h = OpenUrl("a.bin", VEK_MODE_READ);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Write(h, "X", 1), ERR_ACCESS_DENIED);
    EXPECT_EQ(fns_.Close(h), 0);
}

TEST_F(LocalFiles, SharingNoneKeepsOtherOpensOut) {
    vektest::WriteFileBytes("a.bin", "abc");
    // The exclusive handle has to stay open across the second attempt. Closing it ends the
    // exclusion, which the third open proves.
    IoHandle exclusive = OpenUrl("a.bin", VEK_MODE_READ | VEK_MODE_SHARE_NONE);
    ASSERT_GT(exclusive, 0);
    // The file is there, in use: said as such, so that no document replaces it.
    EXPECT_EQ(OpenUrl("a.bin", VEK_MODE_READ), ERR_LOCK_VIOLATION);
    EXPECT_EQ(fns_.Close(exclusive), 0);
    IoHandle again = OpenUrl("a.bin", VEK_MODE_READ);
    EXPECT_GT(again, 0);
    EXPECT_EQ(fns_.Close(again), 0);
}

TEST_F(LocalFiles, ReadsWritesAndSeeksAtTheEdges) {
    IoHandle h = Create("a.bin", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Write(h, "", 0), 0);
    EXPECT_EQ(fns_.Write(h, "hello", 5), 0);
    std::string got;
    EXPECT_EQ(Read(h, got, 4), 0); // at the end
    // A position beyond the end is allowed: the file has 5 bytes, yet the seek succeeds and
    // returns 100.
    EXPECT_EQ(fns_.Seek(h, 100, VEK_SEEK_SET), 100);
    EXPECT_EQ(fns_.Seek(h, -1, VEK_SEEK_SET), ERR_SEEK); // error 131 is not mapped
    EXPECT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), 100);       // and the position did not move
    // Counted from the end, 5 - 2 gives 3, so the read that follows gets the last two letters of
    // hello and stops at 5.
    EXPECT_EQ(fns_.Seek(h, -2, VEK_SEEK_END), 3);
    EXPECT_EQ(Read(h, got, 10), 2);
    EXPECT_EQ(got, "lo");
    // From position 5 this would lead to -1, which is refused just like a negative absolute
    // position.
    EXPECT_EQ(fns_.Seek(h, -6, VEK_SEEK_CUR), ERR_SEEK);
    EXPECT_EQ(fns_.Close(h), 0);
}

// Positions are signed 32-bit. On sparse files past 2 GiB, a seek that would reach a position
// that does not fit fails with ERR_SEEK and leaves the position where it was; up to 2^31 - 1
// every seek works. (Dropping the high word gave 1073741924 for the end of 5 GiB + 100, and a
// negative value for the end of 3 GiB.)
TEST_F(LocalFiles, SeeksPastTwoGibibytesFailAndMoveNothing) {
    constexpr int64_t kGiB = int64_t{1} << 30;
    constexpr int32_t kMax = INT32_MAX;
    struct Case {
        int64_t size;
        int32_t from; // where the stream stands before the seek
        int32_t offset;
        int32_t whence;
        int32_t result;
    };
    const Case cases[] = {
        {5 * kGiB + 100, 10, 0, VEK_SEEK_END, ERR_SEEK},
        {3 * kGiB, 10, 0, VEK_SEEK_END, ERR_SEEK},
        {3 * kGiB, 10, static_cast<int32_t>(kMax - 3 * kGiB), VEK_SEEK_END, kMax},
        {3 * kGiB, 10, static_cast<int32_t>(kMax - 3 * kGiB + 1), VEK_SEEK_END, ERR_SEEK},
        {3 * kGiB, kMax, 1, VEK_SEEK_CUR, ERR_SEEK},
        {3 * kGiB, kMax - 1, 1, VEK_SEEK_CUR, kMax},
        {3 * kGiB, kMax, kMax, VEK_SEEK_CUR, ERR_SEEK},
        {3 * kGiB, kMax, -kMax, VEK_SEEK_CUR, 0},
        {3 * kGiB, kMax, 0, VEK_SEEK_CUR, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", from " + std::to_string(c.from) +
                     ", seek " + std::to_string(c.offset) + " from " + std::to_string(c.whence));
        const IoHandle h = Create("big.bin", 0);
        ASSERT_GT(h, 0);
        // Sparse: one byte at the end.
        int32_t high = static_cast<int32_t>((c.size - 1) >> 32);
        const IoStream* stream = IoStreamFromHandle(h);
        ASSERT_NE(stream, nullptr);
        plat::FileSetPointer(stream->file, static_cast<int32_t>(c.size - 1), &high,
                             plat::kFileBegin);
        ASSERT_EQ(fns_.Write(h, "e", 1), 0);
        ASSERT_EQ(IoFlush(h), 0);
        ASSERT_EQ(fns_.Seek(h, c.from, VEK_SEEK_SET), c.from);
        EXPECT_EQ(fns_.Seek(h, c.offset, c.whence), c.result);
        const int32_t expected = c.result >= 0 ? c.result : c.from;
        EXPECT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), expected) << "where it stands";
        if (c.result >= 0 && c.result < c.size) {
            char byte = 'x';
            EXPECT_EQ(fns_.Read(h, &byte, 1), 1);
            EXPECT_EQ(byte, '\0') << "a sparse file reads zeros";
        }
        EXPECT_EQ(fns_.Close(h), 0);
    }
    std::filesystem::remove("big.bin");
}

TEST_F(LocalFiles, DeleteMapsTheLastError) {
    vektest::WriteFileBytes("a.bin", "abc");
    EXPECT_EQ(fns_.Delete(Wide("a.bin").c_str(), 0), 0);
    EXPECT_FALSE(vektest::FileExists("a.bin"));
    EXPECT_EQ(fns_.Delete(Wide("a.bin").c_str(), 0), ERR_FILE_NOT_FOUND);
}

TEST_F(LocalFiles, HandlesArePositiveAndBadOnesAreRefused) {
    vektest::WriteFileBytes("a.bin", "abc");
    IoHandle h = OpenUrl("a.bin", VEK_MODE_READ);
    EXPECT_GT(h, 0);
    EXPECT_EQ(fns_.Close(h), 0);
    // Closing handle 0 succeeds and does nothing, although reading, writing and seeking on it are
    // refused below.
    EXPECT_EQ(fns_.Close(0), 0);
    char byte;
    // ERR_OPEN is in the list because a caller may pass on the result of a failed open as if it
    // were a handle.
    for (IoHandle bad : {IoHandle{0}, IoHandle{-1}, IoHandle{ERR_OPEN}}) {
        EXPECT_EQ(fns_.Read(bad, &byte, 1), ERR_INVALID_HANDLE) << bad;
        EXPECT_EQ(fns_.Write(bad, &byte, 1), ERR_INVALID_HANDLE) << bad;
        EXPECT_EQ(fns_.Seek(bad, 0, VEK_SEEK_SET), ERR_INVALID_HANDLE) << bad;
    }
    EXPECT_EQ(fns_.Close(-1), ERR_INVALID_HANDLE);
    if (sizeof(void*) > 4) {
        // Handles that are not addresses are checked: a closed or invented one is refused.
        EXPECT_EQ(fns_.Read(h, &byte, 1), ERR_INVALID_HANDLE);
        EXPECT_EQ(fns_.Close(h), ERR_INVALID_HANDLE);
        EXPECT_EQ(fns_.Read(0x12345, &byte, 1), ERR_INVALID_HANDLE);
    }
}

// Every opener refuses a name the record cannot hold in the same way, before it touches
// anything: no file is created or emptied for it.
TEST_F(LocalFiles, ANameLongerThanTheRecordHoldsIsRefusedByEveryOpener) {
    const std::string longName(300, 'n');
    EXPECT_EQ(OpenUrl(longName, VEK_MODE_READ), ERR_NO_RESOURCES);
    EXPECT_EQ(Create(longName, 0), ERR_NO_RESOURCES);
    // The prefix does not help a long name through: 300 units remain once it is dropped.
    EXPECT_EQ(Create("file://" + longName, 0), ERR_NO_RESOURCES);
    EXPECT_EQ(fns_.Delete(Wide(longName).c_str(), 0), ERR_NO_RESOURCES);
    // This reads the error left by the Delete just above, so no other call may come between them.
    // It is error 206, which MapLastError also maps to ERR_NO_RESOURCES.
    EXPECT_EQ(plat::LastError(), plat::err::kFilenameExcedRange);
    // The limit is 259 units, "file://" not counted.
    EXPECT_FALSE(IoNameTooLong(Wide(std::string(259, 'n')).c_str()));
    EXPECT_TRUE(IoNameTooLong(Wide(std::string(260, 'n')).c_str()));
    // The whole string has 266 units and still passes, because the 7 units of the prefix are not
    // counted, whatever their case.
    EXPECT_FALSE(IoNameTooLong(Wide("FILE://" + std::string(259, 'n')).c_str()));
    EXPECT_TRUE(IoNameTooLong(Wide("file://" + std::string(260, 'n')).c_str()));
}

TEST_F(LocalFiles, AFileNameCanBeCreatedAsItIsOpened) {
    // Creating drops the prefix as opening does, so the file on disk is plain made.bin.
    IoHandle h = Create("file://made.bin", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_TRUE(vektest::FileExists("made.bin"));
}

TEST_F(LocalFiles, NarrowDefaultsTakeNamesInTheCodePage) {
    IOFns narrow;
    VekPdaGetIOFns(document_, &narrow);
    const auto wideName = Wide("caf\xC3\xA9.bin"); // a character beyond ASCII
    IoHandle h = fns_.Open(wideName.c_str(), 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fns_.Write(h, "abc", 3), 0);
    EXPECT_EQ(fns_.Close(h), 0);

    // The narrow table expects the name in the code page, not in UTF-8, so the wide name is
    // converted rather than the literal reused. The converted string belongs to the test until
    // FreeConverted.
    char* ansi = WideToAnsi(wideName.c_str());
    ASSERT_NE(ansi, nullptr);
    h = narrow.OpenURL(ansi, 0, 0, nullptr, VEK_MODE_READ);
    ASSERT_GT(h, 0);
    std::string got;
    // The helper reads through the wide table although the narrow one opened the handle. That
    // works because both tables share their stream functions.
    EXPECT_EQ(Read(h, got, 10), 3);
    EXPECT_EQ(narrow.Close(h), 0);
    EXPECT_EQ(narrow.Delete(ansi, 0), 0);
    // Opening by the wide name now fails, which shows that the narrow delete reached the same
    // file.
    EXPECT_EQ(fns_.OpenURL(wideName.c_str(), 0, 0, nullptr, VEK_MODE_READ), ERR_OPEN);
    FreeConverted(ansi);
}

struct MappingCase {
    uint32_t error;
    int32_t status;
};

// The last five rows have no mapping of their own and return the fallback passed in, here
// ERR_READ. That is why error 80 appears as ERR_CREATE and error 131 as ERR_SEEK in the tests
// above: those callers pass a different fallback.
TEST(MapLastError, EveryRowAndTheFallback) {
    const MappingCase rows[] = {
        {1, ERR_INVALID_PARAMETER},
        {87, ERR_INVALID_PARAMETER},
        {2, ERR_FILE_NOT_FOUND},
        {3, ERR_FILE_NOT_FOUND},
        {18, ERR_FILE_NOT_FOUND},
        {4, ERR_NO_RESOURCES},
        {8, ERR_NO_RESOURCES},
        {16, ERR_NO_RESOURCES},
        {26, ERR_NO_RESOURCES},
        {109, ERR_NO_RESOURCES},
        {206, ERR_NO_RESOURCES},
        {234, ERR_NO_RESOURCES},
        {5, ERR_ACCESS_DENIED},
        {12, ERR_ACCESS_DENIED},
        {6, ERR_INVALID_HANDLE},
        {33, ERR_LOCK_VIOLATION},
        {36, ERR_SHARING_BUFFER_EXCEEDED},
        {0, ERR_READ},
        {32, ERR_READ},
        {80, ERR_READ},
        {112, ERR_READ},
        {131, ERR_READ},
    };
    for (const MappingCase& row : rows) {
        // MapLastError takes only the fallback as an argument and finds the error itself, so it
        // must be set right before each call.
        plat::SetLastErrorCode(row.error);
        EXPECT_EQ(MapLastError(ERR_READ), row.status) << "error " << row.error;
    }
}

} // namespace

namespace {

// Closes that fail - held bytes the disk refuses, or the system's close itself - end the
// stream all the same, however often it happens: each reports its failure once, the handle is
// dead afterwards (a second close refuses it) and no handle or record is left behind.
TEST_F(LocalFiles, AFailedCloseEndsTheStreamAndSaysWhy) {
    const uint32_t before = IoStreamsOpen();
    struct Case {
        const char* what;
        void (*arm)();
        int32_t status;
        size_t onDisk;
    };
    const Case cases[] = {
        {"held bytes refused", [] { plat::TestFailFileWrite(1, 0, 0); }, ERR_DISK_FULL, 0},
        {"the system's close refused", [] { plat::TestFailFileClose(1); }, ERR_INVALID_HANDLE, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 1000; ++round) {
            const IoHandle h = Create("a.bin", 0);
            ASSERT_GT(h, 0);
            ASSERT_EQ(fns_.Write(h, "abc", 3), 0);
            c.arm();
            ASSERT_EQ(fns_.Close(h), c.status) << "round " << round;
            plat::TestFailFileWrite(0, 0, 0);
            plat::TestFailFileClose(0);
            ASSERT_EQ(fns_.Close(h), ERR_INVALID_HANDLE) << "round " << round;
            ASSERT_EQ(IoStreamsOpen(), before) << "round " << round;
        }
        EXPECT_EQ(vektest::ReadFileBytes("a.bin").size(), c.onDisk);
    }
    // The write re-open closes too: a failure there leaves the stream without a file, which
    // its close then ends.
    const IoHandle h = OpenUrl("a.bin", VEK_MODE_READ_WRITE);
    ASSERT_GT(h, 0);
    plat::TestFailFileClose(1);
    EXPECT_EQ(fns_.Write(h, "X", 1), ERR_INVALID_HANDLE);
    plat::TestFailFileClose(0);
    EXPECT_LT(fns_.Write(h, "X", 1), 0);
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_EQ(IoStreamsOpen(), before);
}

} // namespace
