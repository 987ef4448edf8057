// test_version_info.cpp - the version information of a file as the platform layer reads it
// (the host library's own, 51.180), and companion libraries loaded from the program's own
// directory only.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace {

using namespace plat;

TEST(VersionInfo, TheHostLibrarysFileVersionIsFoundThroughItsTranslation) {
    const char* path = VEK_HOST_LIBRARY_PATH;
    const uint32_t size = FileVersionInfoSize(path);
    ASSERT_GT(size, 0u) << path;
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(FileVersionInfoRead(path, size, block.data()));
    void* value = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(VersionQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    uint16_t translation[2];
    std::memcpy(translation, value, sizeof translation);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);
    ASSERT_TRUE(VersionQueryValue(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value,
                                  &length));
    EXPECT_STREQ(static_cast<const char*>(value), VEK_HOST_FILE_VERSION);
    EXPECT_EQ(length, std::strlen(VEK_HOST_FILE_VERSION) + 1);
    EXPECT_FALSE(
        VersionQueryValue(block.data(), "\\StringFileInfo\\04070000\\FileVersion", &value, &length))
        << "a language the list does not name";
}

TEST(VersionInfo, AFileWithoutOneHasSizeZero) {
    EXPECT_EQ(FileVersionInfoSize("no-such-file.dll"), 0u);
    EXPECT_NE(LastError(), err::kSuccess);
}

TEST(CompanionLibraries, AreLoadedFromTheProgramsDirectoryNeverTheCurrentOne) {
    Module probe = ModuleLoadCompanion(vektest::Wide("vekprobe").c_str());
    ASSERT_NE(probe, nullptr) << "beside the program";
    EXPECT_NE(ModuleSymbol(probe, "VekProbeAnswer"), nullptr);
    ModuleRelease(probe);

    // The same library under a name found only in the current directory.
    const std::string local =
        std::filesystem::path(VEK_PROBE_PATH).filename().string() == "vekprobe.dll"
            ? "vekcwdprobe.dll"
            : "libvekcwdprobe.so.1"; // the soname a companion is loaded by
    std::filesystem::copy_file(VEK_PROBE_PATH, local,
                               std::filesystem::copy_options::overwrite_existing);
    SetLastErrorCode(0);
    EXPECT_EQ(ModuleLoadCompanion(vektest::Wide("vekcwdprobe").c_str()), nullptr);
    EXPECT_NE(LastError(), err::kSuccess);
    std::filesystem::remove(local);
}

} // namespace
