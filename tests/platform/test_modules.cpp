// test_modules.cpp - modules through the platform layer: finding a loaded library by its
// Windows base name, loading from a path, symbols, the file name, releasing, the error mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform.h"

namespace {

using namespace plat;

// Set by the build: the probe library's file, and the base name Windows would know it by.
const char* const kProbePath = VEK_PROBE_PATH;
const char* const kProbeBaseName = "VekProbe.DLL"; // any case finds it

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(Modules, NothingIsFoundOrLoadedThatIsNotThere) {
    SetLastErrorCode(0);
    EXPECT_EQ(ModuleFindLoaded("vekNoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(LastError(), err::kModNotFound);
    const std::string missing = (std::filesystem::current_path() / "vekNoSuchLibrary.dll").string();
    SetLastErrorCode(0);
    EXPECT_EQ(ModuleLoadPath(missing.c_str()), nullptr);
    EXPECT_EQ(LastError(), err::kModNotFound);
}

// One life of the probe: not loaded, loaded (and found, without a reference), released.
TEST(Modules, ALoadedLibraryIsFoundUsedNamedAndReleased) {
    ASSERT_EQ(ModuleFindLoaded(kProbeBaseName), nullptr);
    Module probe = ModuleLoadPath(kProbePath);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(ModuleFindLoaded(kProbeBaseName), probe);

    using Answer = int (*)();
    void* symbol = ModuleSymbol(probe, "VekProbeAnswer");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(reinterpret_cast<Answer>(symbol)(), 4217);
    SetLastErrorCode(0);
    EXPECT_EQ(ModuleSymbol(probe, "VekProbeMissing"), nullptr);
    EXPECT_EQ(LastError(), err::kProcNotFound);
    void* byOrdinal = ModuleOrdinal(probe, 1);
    EXPECT_TRUE(byOrdinal == nullptr || byOrdinal == symbol)
        << "where there are ordinals, ordinal 1 is the same export";

    char name[1024];
    ASSERT_TRUE(ModuleFileName(probe, name, sizeof name));
    const std::filesystem::path reported(name);
    EXPECT_TRUE(reported.is_absolute()) << name;
    EXPECT_EQ(Lower(reported.filename().string()),
              Lower(std::filesystem::canonical(kProbePath).filename().string()))
        << "the file itself, with symbolic links resolved";
    const auto length = static_cast<uint32_t>(std::string(name).size());
    EXPECT_FALSE(ModuleFileName(probe, name, length)) << "no room for the terminator";
    EXPECT_TRUE(ModuleFileName(probe, name, length + 1));

    ModuleRelease(probe);
    EXPECT_EQ(ModuleFindLoaded(kProbeBaseName), nullptr) << "finding took no reference";
}

TEST(Modules, ErrorModeSetReturnsThePreviousMode) {
    const uint32_t original = ErrorModeSet(kSemNoOpenFileErrorBox);
    EXPECT_EQ(ErrorModeSet(original), kSemNoOpenFileErrorBox);
    EXPECT_EQ(ErrorModeSet(original), original);
}

} // namespace
