// test_files_win32.cpp - what the Windows file layer does where the bytes beyond a read cannot
// be read: a range locked through another handle fails the read-ahead, and the read is made
// again for exactly the bytes asked, as the Win32 calls alone would serve it; and files of two
// volumes with the same file index, which are two files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_test_util.h"

namespace {

using namespace plat;
using Win32Files = vektest::ScratchTest;

TEST_F(Win32Files, ALockedRangeBeyondAReadDoesNotFailTheRead) {
    Put("locked.bin", std::string(8192, 'a') + std::string(8192, 'b'));
    const HANDLE locker = CreateFileW(
        reinterpret_cast<const wchar_t*>(Name("locked.bin").c_str()), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(LockFile(locker, 8192, 0, 8192, 0));
    {
        // Wine keeps byte-range locks without refusing reads of the range: nothing to show there.
        const HANDLE probe =
            CreateFileW(reinterpret_cast<const wchar_t*>(Name("locked.bin").c_str()), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(probe, INVALID_HANDLE_VALUE);
        char whole[16384];
        DWORD moved = 0;
        const BOOL refused = !ReadFile(probe, whole, sizeof whole, &moved, nullptr);
        CloseHandle(probe);
        if (!refused) {
            UnlockFile(locker, 8192, 0, 8192, 0);
            CloseHandle(locker);
            GTEST_SKIP() << "reads of a locked range are not refused here";
        }
    }
    vektest::Handle file =
        Open("locked.bin", kGenericRead, kShareRead | kShareWrite, kOpenExisting);
    ASSERT_NE(file, nullptr);
    std::string bytes(100, '\0');
    uint32_t done = 0;
    EXPECT_TRUE(FileRead(file.get(), &bytes[0], 100, &done)) << LastError();
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(bytes, std::string(100, 'a'));
    // A read into the locked range fails as ReadFile fails it.
    int32_t high = 0;
    ASSERT_EQ(FileSetPointer(file.get(), 8150, &high, kFileBegin), 8150u);
    EXPECT_FALSE(FileRead(file.get(), &bytes[0], 100, &done));
    EXPECT_EQ(LastError(), err::kLockViolation);
    UnlockFile(locker, 8192, 0, 8192, 0);
    CloseHandle(locker);
}

// ---- Two volumes ----

constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;
constexpr uint32_t kShareAll = kShareRead | kShareWrite;
constexpr uint32_t kAlreadyExists = 183;

int64_t SeekEnd(File file) {
    return vektest::SeekFrom(file, kFileEnd);
}

// Each test has a file of its own on each of the two volumes the fixture made (volumes.sh names
// their drives in volumes.txt): made in step, so that both have the same file index, which
// SetUp checks, with the volumes' serial numbers apart.
class TwoVolumes : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream state("volumes.txt");
        std::string line;
        if (!std::getline(state, line)) {
            GTEST_SKIP() << "no volumes.txt in the working directory: the two volumes are made "
                            "by the test's fixture under ctest";
        }
        if (line.rfind("unavailable:", 0) == 0) {
            GTEST_SKIP() << "the two volumes could not be made:" << line.substr(12);
        }
        std::istringstream drives(line);
        drives >> drive_[0] >> drive_[1];
        ASSERT_FALSE(drive_[1].empty()) << "volumes.txt names two drives: " << line;
        leaf_ =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin";
        DWORD serial[2] = {};
        uint64_t index[2] = {};
        for (int v = 0; v < 2; ++v) {
            const HANDLE file = CreateFileW(WideName(v).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << Path(v) << ": error " << GetLastError();
            made_[v] = true;
            BY_HANDLE_FILE_INFORMATION about{};
            const BOOL known = GetFileInformationByHandle(file, &about);
            CloseHandle(file);
            ASSERT_TRUE(known) << Path(v);
            serial[v] = about.dwVolumeSerialNumber;
            index[v] = (static_cast<uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
        }
        if (serial[0] == serial[1]) {
            GTEST_SKIP() << "both drives report the volume serial number " << serial[0];
        }
        if (index[0] != index[1]) {
            GTEST_SKIP() << "the files of the two volumes have the indexes " << index[0] << " and "
                         << index[1] << ": nothing to tell apart";
        }
    }
    void TearDown() override {
        for (int v = 0; v < 2; ++v) {
            if (made_[v]) {
                DeleteFileW(WideName(v).c_str());
            }
        }
    }

    // The test's file on volume 0 or 1.
    std::string Path(int volume) const { return drive_[volume] + "\\" + leaf_; }
    std::wstring WideName(int volume) const {
        const std::string path = Path(volume);
        return std::wstring(path.begin(), path.end());
    }
    vektest::Handle Open(int volume, uint32_t disposition) const {
        return vektest::Handle(FileCreate(vektest::Wide(Path(volume)).c_str(), kReadWrite,
                                          kShareAll, disposition, kAttrNormal));
    }
    static bool Write(File file, const std::string& bytes) {
        uint32_t done = 0;
        return FileWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) &&
               done == bytes.size();
    }
    std::string Contents(int volume) const {
        const std::vector<uint8_t> bytes = vektest::ReadFileBytes(Path(volume));
        return std::string(bytes.begin(), bytes.end());
    }

    std::string drive_[2];
    std::string leaf_;
    bool made_[2] = {false, false};
};

// A seek from the end of the empty file counts no bytes held for the other volume's file, in
// whichever order the two were opened.
TEST_F(TwoVolumes, ASeekFromTheEndCountsOnlyTheFilesOwnHeldBytes) {
    for (const bool emptyFirst : {true, false}) {
        SCOPED_TRACE(emptyFirst ? "the empty file opened first" : "the other file opened first");
        vektest::Handle empty;
        if (emptyFirst) {
            empty = Open(0, kCreateAlways);
        }
        vektest::Handle other = Open(1, kCreateAlways);
        ASSERT_NE(other, nullptr) << LastError();
        ASSERT_TRUE(Write(other.get(), std::string(1000, 'b')));
        ASSERT_TRUE(FileHoldsWrites(other.get()));
        if (!emptyFirst) {
            empty = Open(0, kCreateAlways);
        }
        ASSERT_NE(empty, nullptr) << LastError();
        EXPECT_FALSE(FileHoldsWrites(empty.get()));
        EXPECT_EQ(SeekEnd(empty.get()), 0);
        EXPECT_EQ(SeekEnd(other.get()), 1000);
    }
}

// Creating one file anew cuts that file alone: the other volume's file keeps its held bytes,
// and has them all once closed.
TEST_F(TwoVolumes, CreatingOneAnewKeepsTheOtherVolumesHeldBytes) {
    vektest::Handle other = Open(1, kOpenExisting);
    ASSERT_NE(other, nullptr) << LastError();
    ASSERT_TRUE(Write(other.get(), std::string(1000, 'b')));
    ASSERT_TRUE(FileHoldsWrites(other.get()));
    vektest::Handle recreated = Open(0, kCreateAlways);
    ASSERT_NE(recreated, nullptr) << LastError();
    EXPECT_EQ(LastError(), kAlreadyExists);
    EXPECT_TRUE(FileHoldsWrites(other.get()));
    EXPECT_TRUE(FileClose(other.release())) << LastError();
    EXPECT_EQ(Contents(1), std::string(1000, 'b'));
    EXPECT_EQ(Contents(0), "");
}

// Two handles of one file still share its held bytes, and a cut through a third drops them,
// while the same-index file of the other volume is open too, before or between them.
TEST_F(TwoVolumes, HandlesOfOneFileStillShareItsHeldBytes) {
    for (const bool otherFirst : {true, false}) {
        SCOPED_TRACE(otherFirst ? "the other volume's file opened first"
                                : "the other volume's file opened between the two");
        vektest::Handle other;
        if (otherFirst) {
            other = Open(1, kCreateAlways);
        }
        vektest::Handle writer = Open(0, kCreateAlways);
        if (!otherFirst) {
            other = Open(1, kCreateAlways);
        }
        vektest::Handle reader = Open(0, kOpenExisting);
        ASSERT_NE(other, nullptr) << LastError();
        ASSERT_NE(writer, nullptr) << LastError();
        ASSERT_NE(reader, nullptr) << LastError();
        ASSERT_TRUE(Write(writer.get(), "abc"));
        EXPECT_TRUE(FileHoldsWrites(reader.get()));
        EXPECT_FALSE(FileHoldsWrites(other.get()));
        EXPECT_EQ(SeekEnd(reader.get()), 3) << "the writer's held bytes count";
        EXPECT_EQ(SeekEnd(other.get()), 0);
        int32_t high = 0;
        ASSERT_EQ(FileSetPointer(reader.get(), 0, &high, kFileBegin), 0u);
        char bytes[8] = {};
        uint32_t done = 0;
        EXPECT_TRUE(FileRead(reader.get(), bytes, sizeof bytes, &done));
        EXPECT_EQ(std::string(bytes, done), "abc");

        ASSERT_TRUE(Write(writer.get(), "def"));
        ASSERT_TRUE(Write(other.get(), "xyz"));
        vektest::Handle cut = Open(0, kCreateAlways);
        ASSERT_NE(cut, nullptr) << LastError();
        EXPECT_FALSE(FileHoldsWrites(writer.get())) << "held under the cut, cut with the file";
        EXPECT_TRUE(FileHoldsWrites(other.get()));
        writer.reset();
        other.reset();
        EXPECT_EQ(Contents(0), "");
        EXPECT_EQ(Contents(1), "xyz");
    }
}

} // namespace
