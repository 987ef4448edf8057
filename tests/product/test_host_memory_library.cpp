// test_host_memory_library.cpp - a host that loads the memory-stream library itself, from its
// own folder, and a driver loaded from another folder that holds a second copy of it: the
// driver serves "mem:" names from the host's copy, so both see the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "deroridu.h"
#include "platform.h"
#include "test_support.h"
#include "vekpda.h"
#include "vekramn.h"

namespace {

std::string g_hostLibraryPath;
std::string g_driverPath;

class HostLoadedMemoryLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = plat::ModuleLoadPath(g_hostLibraryPath.c_str());
        ASSERT_NE(host_, nullptr) << g_hostLibraryPath;
        driver_ = plat::ModuleLoadPath(g_driverPath.c_str());
        ASSERT_NE(driver_, nullptr) << g_driverPath;
    }
    void TearDown() override {
        plat::ModuleRelease(driver_);
        plat::ModuleRelease(host_);
    }
    template <typename Fn>
    Fn Host(const char* name) {
        auto fn = reinterpret_cast<Fn>(plat::ModuleSymbol(host_, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    template <typename Fn>
    Fn Driver(const char* name) {
        auto fn = reinterpret_cast<Fn>(plat::ModuleSymbol(driver_, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    // A new document on the name with the open flags; null when the driver refuses either.
    PdaDocument* Open(const std::string& name, VekTagValue flags) {
        PdaDocument* document = nullptr;
        if (Driver<decltype(&VekPdaNew)>("VekPdaNew")(&document) != 0) {
            return nullptr;
        }
        TagList tags = Driver<decltype(&VekPdaDocTags)>("VekPdaDocTags")(document);
        VektTagSetData(VektTagListFind(tags, TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                       static_cast<uint32_t>(name.size()), name.c_str());
        VektTagSetValue(VektTagListFind(tags, TAG_OPEN_FLAGS), flags);
        const int32_t status = Driver<decltype(&VekPdaDocOpen)>("VekPdaDocOpen")(document);
        EXPECT_EQ(status, 0) << name;
        if (status != 0) {
            Driver<decltype(&VekPdaFree)>("VekPdaFree")(document);
            return nullptr;
        }
        return document;
    }
    plat::Module host_ = nullptr;
    plat::Module driver_ = nullptr;
};

// The driver writes a page under a memory name, the host takes the file out of its copy, puts
// it back under another name, and the driver reads the page from there.
TEST_F(HostLoadedMemoryLibrary, DriverAndHostShareTheHostsCopy) {
    auto pageOpen = Driver<decltype(&VekPdaPageOpen)>("VekPdaPageOpen");
    auto pageWrite = Driver<decltype(&VekPdaPageWrite)>("VekPdaPageWrite");
    auto pageRead = Driver<decltype(&VekPdaPageRead)>("VekPdaPageRead");
    auto pageClose = Driver<decltype(&VekPdaPageClose)>("VekPdaPageClose");
    auto docFree = Driver<decltype(&VekPdaFree)>("VekPdaFree");
    auto put = Host<decltype(&VekramnPut)>("VekramnPut");
    auto take = Host<decltype(&VekramnTake)>("VekramnTake");
    auto release = Host<decltype(&VekramnRelease)>("VekramnRelease");
    ASSERT_FALSE(HasFailure());

    const std::string data(3000, 'h');
    PdaDocument* document = Open("mem:written.pda", VEK_OPEN_FLAGS_DEFAULT);
    ASSERT_NE(document, nullptr);
    PdaPage* page = nullptr;
    ASSERT_EQ(pageOpen(document, &page, 1, 1), 0);
    EXPECT_EQ(pageWrite(page, data.data(), static_cast<int32_t>(data.size())), 3000);
    EXPECT_EQ(pageClose(page), 0);
    EXPECT_EQ(docFree(document), 0);

    void* bytes = nullptr;
    int32_t size = 0;
    ASSERT_EQ(take(vektest::Wide("mem:written.pda").c_str(), &bytes, &size), 0)
        << "the driver wrote into another copy of the library";
    EXPECT_GT(size, 3000);
    ASSERT_EQ(put(vektest::Wide("mem:again.pda").c_str(), bytes, size), 0);
    release(bytes);

    document = Open("mem:again.pda", VEK_MODE_READ);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(pageOpen(document, &page, 1, 0), 0);
    std::string back(4000, '\0');
    EXPECT_EQ(pageRead(page, &back[0], 4000), 3000);
    back.resize(3000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(pageClose(page), 0);
    EXPECT_EQ(docFree(document), 0);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s HOST_MEMORY_LIBRARY DRIVER\n", argv[0]);
        return 2;
    }
    // Full paths in the platform's own form: Windows takes a library's folder for its
    // dependencies only from such a path.
    const auto full = [](const char* path) {
        return std::filesystem::absolute(std::filesystem::path(path)).make_preferred().string();
    };
    g_hostLibraryPath = full(argv[1]);
    g_driverPath = full(argv[2]);
    return RUN_ALL_TESTS();
}
