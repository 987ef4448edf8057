// test_version_resources.cpp - the version resource of every Windows library as a host or the
// file's property sheet reads it: the one project version, the file's own name, the licence's
// copyright line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// Reads the version resource of each listed library and compares it with values the build passes
// in. The fixture loads the raw block once per test, and the text and fixed-field checks then
// query into that same block. The version is checked in two forms, as strings and as packed words,
// so a resource script that updates just one of them fails.
struct Library {
    const char* path;
    const char* fileName;
    const char* fileVersion;
};

const Library kLibraries[] = {
    {VEK_DRIVER_PATH, "VEKPDA.dll", VEK_PROJECT_VERSION_4},
    {VEK_STRINGS_PATH, "veklocn.dll", VEK_PROJECT_VERSION_4},
    {VEK_MEMORY_PATH, "vekramn.dll", VEK_PROJECT_VERSION_4},
    {VEK_HOST_PATH, "deroridu.dll", "51.180.0.0"}, // the host version the driver checks for
};

constexpr uint32_t kFixedSignature = 0xFEEF04BD;

// VS_FIXEDFILEINFO, as far as it is read here.
struct FixedInfo {
    // The block's bytes are copied straight over this struct, so the order and width of the fields
    // must stay as they are.
    uint32_t signature;
    uint32_t structVersion;
    uint32_t fileVersionMs;
    uint32_t fileVersionLs;
    uint32_t productVersionMs;
    uint32_t productVersionLs;
};

// "1.2.3.4" as the two words of VS_FIXEDFILEINFO.
std::pair<uint32_t, uint32_t> Words(const std::string& version) {
    uint32_t n[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4 && at <= version.size(); ++i) {
        // stoul stops at the first character that is no digit, so the rest of the string yields
        // just the part that starts at this position.
        n[i] = static_cast<uint32_t>(std::stoul(version.substr(at)));
        const size_t dot = version.find('.', at);
        // One past the size ends the loop. The size itself would pass the loop test, and stoul
        // throws on an empty string.
        at = dot == std::string::npos ? version.size() + 1 : dot + 1;
    }
    return {(n[0] << 16) | n[1], (n[2] << 16) | n[3]};
}

class VersionResource : public ::testing::TestWithParam<Library> {
  protected:
    // A fatal failure here keeps the test body from running, so the body can rely on a filled
    // block.
    void SetUp() override {
        const uint32_t size = plat::FileVersionInfoSize(GetParam().path);
        ASSERT_GT(size, 0u) << GetParam().fileName << " has no version resource";
        block_.resize(size);
        ASSERT_TRUE(plat::FileVersionInfoRead(GetParam().path, size, block_.data()));
    }
    std::string Text(const char* name) {
        void* value = nullptr;
        uint32_t length = 0;
        // The key holds language and code page in hex: 0409, and 04b0 = 1200, the same pair the
        // test expects under Translation.
        const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
        if (!plat::VersionQueryValue(block_.data(), key.c_str(), &value, &length)) {
            return "<absent>";
        }
        return static_cast<const char*>(value);
    }
    std::vector<unsigned char> block_;
};

TEST_P(VersionResource, CarriesTheProjectVersionTheFileNameAndTheCopyright) {
    const Library& library = GetParam();
    void* value = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(
        plat::VersionQueryValue(block_.data(), "\\VarFileInfo\\Translation", &value, &length));
    // Four bytes are one pair of 16-bit words, so the resource must declare a single translation.
    ASSERT_EQ(length, 4u);
    uint16_t translation[2];
    std::memcpy(translation, value, sizeof translation);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    EXPECT_EQ(Text("FileVersion"), library.fileVersion);
    EXPECT_EQ(Text("ProductVersion"), VEK_PROJECT_VERSION);
    EXPECT_EQ(Text("ProductName"), "VEKPDA");
    EXPECT_EQ(Text("OriginalFilename"), library.fileName);
    EXPECT_EQ(Text("LegalCopyright"), VEK_COPYRIGHT);
    EXPECT_EQ(Text("CompanyName"), "The VEKPDA authors");
    EXPECT_NE(Text("FileDescription"), "<absent>");
    EXPECT_NE(Text("FileDescription"), "");

    ASSERT_TRUE(plat::VersionQueryValue(block_.data(), "\\", &value, &length));
    // The real structure goes on after the fields declared here, so a greater length is expected.
    ASSERT_GE(length, sizeof(FixedInfo));
    FixedInfo fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.signature, kFixedSignature);
    const auto file = Words(library.fileVersion);
    const auto product = Words(VEK_PROJECT_VERSION);
    EXPECT_EQ(fixed.fileVersionMs, file.first);
    EXPECT_EQ(fixed.fileVersionLs, file.second);
    EXPECT_EQ(fixed.productVersionMs, product.first);
    EXPECT_EQ(fixed.productVersionLs, product.second);
}

INSTANTIATE_TEST_SUITE_P(EveryLibrary, VersionResource, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<Library>& info) {
                             std::string name = info.param.fileName;
                             // Test names may not contain a dot, so "VEKPDA.dll" becomes "VEKPDA".
                             return name.substr(0, name.find('.'));
                         });

} // namespace
