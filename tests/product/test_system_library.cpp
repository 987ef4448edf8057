// test_system_library.cpp - WININET comes from the system directory only, whether or not the
// system takes the search flag for it: never the copy planted beside the program and in the
// current directory (a library of ours named wininet.dll).
#include <gtest/gtest.h>

#include "platform.h"

namespace {

struct Case {
    const char* name;
    bool flagRefused;
};

class SystemLibrary : public ::testing::TestWithParam<Case> {
  protected:
    void TearDown() override { plat::TestRefuseSystemDirectorySearch(false); }
};

TEST_P(SystemLibrary, IsTheSystemsOwnAndNeverThePlantedCopy) {
    plat::TestRefuseSystemDirectorySearch(GetParam().flagRefused);
    plat::InternetLibrary library = plat::InternetLibraryLoad();
    ASSERT_NE(library, nullptr) << "last error " << plat::LastError();
    EXPECT_NE(plat::InternetLibrarySymbol(library, "InternetOpenW"), nullptr);
    EXPECT_EQ(plat::InternetLibrarySymbol(library, "RIOGetIOFuncsW"), nullptr)
        << "the planted wininet.dll was loaded";
    plat::InternetLibraryRelease(library);
}

INSTANTIATE_TEST_SUITE_P(SearchFlag, SystemLibrary,
                         ::testing::Values(Case{"Taken", false}, Case{"Refused", true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
