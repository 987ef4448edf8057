// test_url_unavailable.cpp - a process in which the URL library cannot be loaded: after the
// first failed load no name is tried as a URL again. A process of its own, since the failure
// is remembered for the life of the process.
#include <gtest/gtest.h>

#include <string>

#include "io/io_stream.h"
#include "platform.h"
#include "test_support.h"
#include "url_servers.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

TEST(UrlLibraryUnavailable, AfterAFailedLoadEveryNameGoesStraightToTheLocalBranch) {
    const vektest::UrlServers servers;
    ASSERT_TRUE(servers.Ready()) << "the URL test servers are not running";
    vektest::WriteFileBytes("served.bin", "served and local");
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, nullptr), 0);
    IOFns fns{};
    VekPdaGetIOFnsW(document, &fns);
    auto open = [&](const std::string& name, const vektest::WString* base) {
        return fns.OpenURL(Wide(name).c_str(), 0, 0, base != nullptr ? base->c_str() : nullptr,
                           VEK_MODE_READ);
    };

    plat::TestFailInternetLibraryLoad(true);
    EXPECT_EQ(open(servers.Http("served.bin"), nullptr), ERR_OPEN);
    // The library could load now; it is not tried again.
    plat::TestFailInternetLibraryLoad(false);
    for (const std::string& url :
         {servers.Http("served.bin"), "HTTPS" + servers.Http("served.bin").substr(4),
          servers.Ftp("served.bin")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(open(url, nullptr), ERR_OPEN);
    }
    EXPECT_EQ(servers.Downloads("served.bin"), 0);

    // A relative name with a base is the local file of that name.
    const vektest::WString base = Wide(servers.HttpDir());
    const IoHandle handle = open("served.bin", &base);
    ASSERT_GT(handle, 0);
    const IoStream* record = IoStreamFromHandle(handle);
    EXPECT_EQ(record->wininet, nullptr);
    EXPECT_EQ(record->url, nullptr);
    char bytes[32] = {};
    EXPECT_EQ(fns.Read(handle, bytes, sizeof bytes), 16);
    EXPECT_EQ(fns.Close(handle), 0);
    EXPECT_EQ(servers.Downloads("served.bin"), 0);
    VekPdaFree(document);
}

} // namespace
