// test_files_win32.cpp - what the Windows file layer does where the bytes beyond a read cannot
// be read: a range locked through another handle fails the read-ahead, and the read is made
// again for exactly the bytes asked, as the Win32 calls alone would serve it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

} // namespace
