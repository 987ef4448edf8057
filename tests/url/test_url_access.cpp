// test_url_access.cpp - URL streams against local HTTP and FTP servers: what counts as a URL,
// resolving against a base, the local branch after a failed attempt, the cache, refused
// writes, over-long URLs, positioning (native and emulated), and whole documents read by URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "deroridu.h"
#include "document_setup.h"
#include "io/io_stream.h"
#include "test_support.h"
#include "url_servers.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

namespace fs = std::filesystem;

// Wine's WININET goes to the network even for offline opens, so it has no cache to test.
constexpr const char* kWineHasNoCache =
    "Wine's WININET ignores INTERNET_FLAG_OFFLINE: every open downloads, nothing is cached";
constexpr const char* kWineCannotSeek =
    "Wine's InternetSetFilePointer is a stub that always fails: http streams cannot seek";

// A byte that depends on its position, so that a read shows where a seek landed.
char PatternByte(size_t position) {
    return static_cast<char>((position * 31 + position / 251) & 0xFF);
}

std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = PatternByte(i);
    }
    return bytes;
}

std::string PatternAt(size_t position, size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = PatternByte(position + i);
    }
    return bytes;
}

std::string Narrow(const VekWChar* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

const char kCacheDir[] = "cache/vekpda/urls"; // XDG_CACHE_HOME is ./cache for this test

std::vector<std::string> CacheEntries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kCacheDir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// One step of a seek test: the seek, what it returns on each kind of stream, and how many
// bytes to read afterwards (checked against the pattern at the position returned).
struct SeekStep {
    int32_t offset;
    int32_t whence;
    int32_t httpResult;
    int32_t ftpResult;
    int32_t readAfter;
};

constexpr int32_t kSeekLength = 20000;

const SeekStep kSeekSteps[] = {
    {0, VEK_SEEK_END, kSeekLength, kSeekLength, 0},
    {0, VEK_SEEK_END, kSeekLength, kSeekLength, 16}, // again: at the end, nothing to read
    {1000, VEK_SEEK_SET, 1000, 1000, 16},            // backwards: re-open, read forward
    {0, VEK_SEEK_CUR, 1016, 1016, 0},
    {500, VEK_SEEK_CUR, 1516, 1516, 16},
    {-32, VEK_SEEK_CUR, 1500, 1500, 16},
    {-100, VEK_SEEK_END, kSeekLength - 100, kSeekLength - 100, 100},
    {0, VEK_SEEK_SET, 0, 0, 8},
    // Past the end: a cached copy goes there; reading forward stops at the length.
    {kSeekLength + 5000, VEK_SEEK_SET, kSeekLength + 5000, kSeekLength, 0},
    {10, 7, 10, 10, 16}, // any other whence counts from the start
    // Before the start: refused, and the position stays where it was.
    {-1, VEK_SEEK_SET, -1, -1, 0},
    {-27, VEK_SEEK_CUR, -1, -1, 0},
    {-(kSeekLength + 1), VEK_SEEK_END, -1, -1, 0},
    {0, VEK_SEEK_CUR, 26, 26, 4},
};

class UrlAccess : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::error_code ec;
        fs::remove_all("cache", ec); // a cache left by an earlier run would hide downloads
    }
    void SetUp() override {
        ASSERT_TRUE(servers_.Ready()) << "the URL test servers are not running";
        ASSERT_EQ(VekPdaNew2(&document_, nullptr), 0);
        VekPdaGetIOFnsW(document_, &fns_);
    }
    void TearDown() override {
        if (document_ != nullptr) { // null when SetUp stopped early, as without servers
            VekPdaFree(document_);
        }
    }

    IoHandle Open(const std::string& name, const std::optional<std::string>& base = std::nullopt,
                  uint32_t mode = VEK_MODE_READ) {
        const vektest::WString wideBase = base ? Wide(*base) : vektest::WString();
        return fns_.OpenURL(Wide(name).c_str(), 0, 0, base ? wideBase.c_str() : nullptr, mode);
    }
    std::string Read(IoHandle handle, int32_t count) {
        std::string bytes(static_cast<size_t>(count), '\0');
        const int32_t got = fns_.Read(handle, &bytes[0], count);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }
    std::string ReadAll(IoHandle handle) {
        std::string all;
        for (std::string chunk; !(chunk = Read(handle, 7000)).empty();) {
            all += chunk;
        }
        return all;
    }
    static void Serve(const std::string& file, const std::string& bytes) {
        vektest::WriteFileBytes(file, bytes);
    }
    void RunSeekSteps(IoHandle handle, bool ftp) {
        for (size_t i = 0; i < std::size(kSeekSteps); ++i) {
            const SeekStep& step = kSeekSteps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const int32_t expected = ftp ? step.ftpResult : step.httpResult;
            ASSERT_EQ(fns_.Seek(handle, step.offset, step.whence), expected);
            if (step.readAfter > 0) {
                const size_t from = static_cast<size_t>(expected);
                const size_t available =
                    from >= kSeekLength ? 0 : std::min<size_t>(step.readAfter, kSeekLength - from);
                EXPECT_EQ(Read(handle, step.readAfter), PatternAt(from, available));
            }
        }
    }

    vektest::UrlServers servers_;
    PdaDocument* document_ = nullptr;
    IOFns fns_{};
};

TEST_F(UrlAccess, PrefixesInAnyCaseAndRelativeNamesOpenTheResolvedUrl) {
    const std::string content = Pattern(3000);
    Serve("resolved.bin", content);
    vektest::WriteFileBytes("sub.bin", "not the resource");
    struct Case {
        std::string name;
        std::optional<std::string> base;
        std::string resolved;
    };
    const std::string http = servers_.Http("resolved.bin");
    const std::string ftp = servers_.Ftp("resolved.bin");
    const Case cases[] = {
        {"HTTP" + http.substr(4), std::nullopt, http},
        {"hTtP" + http.substr(4), std::string(), http},
        {"resolved.bin", servers_.HttpDir(), http},
        {"../resolved.bin", servers_.HttpDir() + "sub/", http},
        {"FTP" + ftp.substr(3), std::nullopt, ftp},
        {"resolved.bin", servers_.FtpDir(), ftp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " on " + c.base.value_or("(no base)"));
        const IoHandle handle = Open(c.name, c.base);
        ASSERT_GT(handle, 0);
        const IoStream* record = IoStreamFromHandle(handle);
        EXPECT_NE(record->url, nullptr);
        EXPECT_EQ(record->file, nullptr);
        EXPECT_EQ(Lower(Narrow(record->name)), c.resolved);
        EXPECT_EQ(ReadAll(handle), content);
        EXPECT_EQ(fns_.Close(handle), 0);
    }
}

TEST_F(UrlAccess, AWholeUrlIsEscapedAsTheSameNameRelativeToABase) {
    const std::string content = Pattern(1200);
    const std::string spaced = "with space.bin";
    const std::string accented = "caf\xC3\xA9.bin"; // "café" in UTF-8
    Serve(spaced, content);
    Serve(accented, content);
    // Wine's WININET leaves a query as written, escapes a character outside ASCII as its byte
    // in the ANSI code page, and cannot open an ftp URL with a space: those rows are POSIX
    // only.
    const struct {
        std::string name;
        std::optional<std::string> base;
        std::string resolved;
        bool underWine;
    } cases[] = {
        {servers_.Http(spaced), std::nullopt, servers_.Http("with%20space.bin"), true},
        {spaced, servers_.HttpDir(), servers_.Http("with%20space.bin"), true},
        {servers_.Http(spaced) + "?a b", std::nullopt, servers_.Http("with%20space.bin?a%20b"),
         false},
        {spaced + "?a b", servers_.HttpDir(), servers_.Http("with%20space.bin?a%20b"), false},
        {servers_.Ftp(spaced), std::nullopt, servers_.Ftp("with%20space.bin"), false},
        {spaced, servers_.FtpDir(), servers_.Ftp("with%20space.bin"), false},
        {servers_.Http(accented), std::nullopt, servers_.Http("caf%C3%A9.bin"), false},
        {accented, servers_.HttpDir(), servers_.Http("caf%C3%A9.bin"), false},
    };
    for (const auto& c : cases) {
        if (VEK_TESTS_UNDER_WINE && !c.underWine) {
            continue;
        }
        SCOPED_TRACE(c.name + " on " + c.base.value_or("(no base)"));
        const IoHandle handle = Open(c.name, c.base);
        ASSERT_GT(handle, 0);
        const IoStream* record = IoStreamFromHandle(handle);
        EXPECT_NE(record->url, nullptr);
        EXPECT_EQ(Narrow(record->name), c.resolved);
        EXPECT_EQ(ReadAll(handle), content);
        EXPECT_EQ(fns_.Close(handle), 0);
    }
    if (!VEK_TESTS_UNDER_WINE) { // one URL, so one cache entry: each resource came down once
        for (const char* path : {"with%20space.bin", "with%20space.bin?a%20b", "caf%C3%A9.bin"}) {
            EXPECT_EQ(servers_.Requests("GET", servers_.Path(path)), 1) << path;
        }
        EXPECT_EQ(servers_.Requests("RETR", servers_.Path(spaced)), 1);
    }
}

TEST_F(UrlAccess, NamesAndBasesThatAreNoUrlsNeverLoadTheUrlLibrary) {
    vektest::WriteFileBytes("plain.bin", "local bytes");
    const std::optional<std::string> noBase;
    const struct {
        const char* name;
        std::optional<std::string> base;
    } cases[] = {{"plain.bin", noBase},
                 {"plain.bin", std::string()},
                 {"file://plain.bin", noBase},
                 {"FILE://plain.bin", noBase}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IoHandle handle = Open(c.name, c.base);
        ASSERT_GT(handle, 0);
        const IoStream* record = IoStreamFromHandle(handle);
        EXPECT_EQ(record->wininet, nullptr);
        EXPECT_EQ(record->internet, nullptr);
        EXPECT_EQ(record->url, nullptr);
        EXPECT_EQ(ReadAll(handle), "local bytes");
        EXPECT_EQ(fns_.Close(handle), 0);
    }
}

TEST_F(UrlAccess, AFailedUrlAttemptFallsBackToTheNameAsALocalFile) {
    vektest::WriteFileBytes("fallback.bin", "the local file");
    struct Case {
        std::string base;
        bool sessionOpened; // the attempt got as far as the offline session
        bool underWine;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/nobody/", true, true},      // nothing listens on port 1
        {"file:///nowhere/", false, true},               // resolves, but to no URL
        {servers_.HttpRoot() + "missing/", true, false}, // Wine: the error page opens instead
        {servers_.FtpRoot() + "missing/", true, true},
    };
    for (const Case& c : cases) {
        if (VEK_TESTS_UNDER_WINE && !c.underWine) {
            continue;
        }
        SCOPED_TRACE(c.base);
        const IoHandle handle = Open("fallback.bin", c.base);
        ASSERT_GT(handle, 0);
        const IoStream* record = IoStreamFromHandle(handle);
        EXPECT_EQ(record->url, nullptr);
        EXPECT_NE(record->file, nullptr);
        EXPECT_NE(record->wininet, nullptr); // kept in the record until the close
        EXPECT_EQ(record->internet != nullptr, c.sessionOpened);
        EXPECT_EQ(ReadAll(handle), "the local file");
        EXPECT_EQ(fns_.Close(handle), 0);
        // A name that is no local file either fails as a missing file does.
        EXPECT_EQ(Open("absent.bin", c.base), ERR_OPEN);
    }
    EXPECT_EQ(Open(servers_.Ftp("absent.bin")), ERR_OPEN);
    if (!VEK_TESTS_UNDER_WINE) {
        EXPECT_EQ(Open(servers_.Http("absent.bin")), ERR_OPEN);
    }
}

TEST_F(UrlAccess, WritesAreRefusedWhateverAccessTheModeAskedFor) {
    const std::string content = Pattern(100);
    Serve("readonly.bin", content);
    for (const std::string& url : {servers_.Http("readonly.bin"), servers_.Ftp("readonly.bin")}) {
        // The access bits: read, write, and both (2 and 3).
        for (uint32_t mode : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(url + " mode " + std::to_string(mode));
            const IoHandle handle = Open(url, std::nullopt, mode);
            ASSERT_GT(handle, 0);
            EXPECT_EQ(fns_.Write(handle, "x", 1), ERR_ACCESS_DENIED);
            EXPECT_EQ(fns_.Write(handle, "", 0), ERR_ACCESS_DENIED);
            EXPECT_EQ(ReadAll(handle), content);
            EXPECT_EQ(fns_.Close(handle), 0);
        }
    }
}

TEST_F(UrlAccess, AResourceIsDownloadedOnceThenOpenedFromTheCache) {
    if (VEK_TESTS_UNDER_WINE) {
        GTEST_SKIP() << kWineHasNoCache;
    }
    const std::string content = Pattern(70000); // more than one 32000-byte fill read
    for (const std::string file : {"cached-http.bin", "cached-ftp.bin"}) {
        SCOPED_TRACE(file);
        Serve(file, content);
        const std::string url =
            file == "cached-http.bin" ? servers_.Http(file) : servers_.Ftp(file);
        ASSERT_EQ(servers_.Downloads(file), 0);
        IoHandle handle = Open(url);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(servers_.Downloads(file), 1);
        EXPECT_EQ(ReadAll(handle), content);
        EXPECT_EQ(fns_.Close(handle), 0);
        // Gone from the server: the cached copy still serves.
        fs::remove(file);
        handle = Open(url);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(ReadAll(handle), content);
        EXPECT_EQ(fns_.Close(handle), 0);
        EXPECT_EQ(servers_.Downloads(file), 1);
    }
    // The cache is private, and its entries do not reveal the URLs.
    EXPECT_EQ(fs::status(kCacheDir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status("cache/vekpda").permissions() & fs::perms::all, fs::perms::owner_all);
    for (const std::string& name : CacheEntries()) {
        EXPECT_EQ(name.size(), 64u) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    }
}

TEST_F(UrlAccess, AnInterruptedDownloadIsNeverCached) {
    if (VEK_TESTS_UNDER_WINE) {
        GTEST_SKIP() << kWineHasNoCache;
    }
    Serve("broken.bin", Pattern(50000));
    const std::string url = servers_.HttpRoot() + "truncated" + servers_.Path("broken.bin");
    const std::string request = "/truncated" + servers_.Path("broken.bin");
    const size_t entriesBefore = CacheEntries().size();
    EXPECT_EQ(Open(url), ERR_OPEN);
    EXPECT_EQ(servers_.Requests("GET", request), 1);
    EXPECT_EQ(CacheEntries().size(), entriesBefore); // no entry, no partial file left behind
    EXPECT_EQ(Open(url), ERR_OPEN);
    EXPECT_EQ(servers_.Requests("GET", request), 2); // tried again, not served from the cache
}

// A name the stream record cannot hold is refused before anything is asked of the network; a
// short relative name whose combination with the base is too long has no resolved URL and is
// the local file of that name, never refused for the URL it would have made.
TEST_F(UrlAccess, UrlsThatDoNotFitTheStreamNameAreRefusedOrTakenAsLocal) {
    // The longest URL that fits: 259 units and the terminator.
    const std::string head = servers_.HttpDir();
    const std::string fitting(259 - head.size(), 'f');
    Serve(fitting, "fits");
    const IoHandle handle = Open(head + fitting);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(Read(handle, 10), "fits");
    EXPECT_EQ(fns_.Close(handle), 0);

    const std::string oneMore(260 - head.size(), 'g');
    const std::string beyondBuffer(1100, 'h'); // longer than the 1023 units a URL may have
    vektest::WriteFileBytes(oneMore, "a local file of the relative name");
    for (const std::string& name : {head + oneMore, beyondBuffer, head + beyondBuffer}) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(Open(name, head), ERR_NO_RESOURCES);
        EXPECT_EQ(Open(name), ERR_NO_RESOURCES);
    }
    const IoHandle local = Open(oneMore, head);
    ASSERT_GT(local, 0);
    EXPECT_EQ(Read(local, 100), "a local file of the relative name");
    EXPECT_EQ(fns_.Close(local), 0);
    EXPECT_EQ(servers_.Requests("GET", servers_.Path(oneMore)), 0);
}

TEST_F(UrlAccess, HttpStreamsSeekOnTheCachedCopy) {
    if (VEK_TESTS_UNDER_WINE) {
        GTEST_SKIP() << kWineCannotSeek;
    }
    Serve("seek-http.bin", Pattern(kSeekLength));
    const IoHandle handle = Open(servers_.Http("seek-http.bin"));
    ASSERT_GT(handle, 0);
    RunSeekSteps(handle, false);
    EXPECT_EQ(fns_.Close(handle), 0);
}

TEST_F(UrlAccess, FtpStreamsSeekByReopeningAndReadingForward) {
    Serve("seek-ftp.bin", Pattern(kSeekLength));
    const IoHandle handle = Open(servers_.Ftp("seek-ftp.bin"));
    ASSERT_GT(handle, 0);
    EXPECT_EQ(IoStreamFromHandle(handle)->seekByReading, 1u);
    RunSeekSteps(handle, true);
    EXPECT_EQ(IoStreamFromHandle(handle)->knownLength, kSeekLength);
    EXPECT_EQ(fns_.Close(handle), 0);
}

TEST_F(UrlAccess, FtpSeeksReopenOnlyToGoBackwards) {
    if (VEK_TESTS_UNDER_WINE) {
        GTEST_SKIP() << kWineHasNoCache;
    }
    Serve("reopen-ftp.bin", Pattern(kSeekLength));
    const IoHandle handle = Open(servers_.Ftp("reopen-ftp.bin"));
    ASSERT_GT(handle, 0);
    ASSERT_EQ(fns_.Seek(handle, 0, VEK_SEEK_END), kSeekLength);
    ASSERT_EQ(fns_.Seek(handle, 2000, VEK_SEEK_SET), 2000);
    // Without the cached copy any re-open fails: what follows must read on from 2000.
    for (const std::string& name : CacheEntries()) {
        fs::remove(fs::path(kCacheDir) / name);
    }
    EXPECT_EQ(fns_.Seek(handle, 0, VEK_SEEK_END), kSeekLength);
    EXPECT_EQ(fns_.Seek(handle, 0, VEK_SEEK_END), kSeekLength);
    EXPECT_EQ(fns_.Seek(handle, kSeekLength + 10, VEK_SEEK_SET), kSeekLength);
    // Backwards needs the re-open, which now fails; the stream has nothing left to read.
    EXPECT_EQ(fns_.Seek(handle, 0, VEK_SEEK_SET), -1);
    EXPECT_LT(fns_.Read(handle, nullptr, 0), 0);
    EXPECT_EQ(servers_.Downloads("reopen-ftp.bin"), 1);
    EXPECT_EQ(fns_.Close(handle), 0);
}

// ---- Whole documents ----

struct DocumentRead {
    int32_t openStatus = 1;
    std::vector<uint32_t> description; // the ten description tags' values, in a fixed order
    std::string bytes;
    int32_t lastRead = 1;
};

constexpr uint32_t kDescriptionTags[] = {
    TAG_BITS_PER_SAMPLE, TAG_SAMPLES_PER_PIXEL, TAG_X_POSITION,  TAG_Y_POSITION,
    TAG_IMAGE_WIDTH,     TAG_IMAGE_LENGTH,      TAG_COMPRESSION, TAG_FILL_ORDER};

void SetPageValue(TagList tags, uint32_t number, uint32_t value) {
    ASSERT_EQ(VektTagSetValue(VektTagListFind(tags, number), value), 0) << number;
}

void SetPageResolution(TagList tags, uint32_t number, uint32_t dpi) {
    const uint32_t pair[2] = {dpi, 1};
    ASSERT_EQ(VektTagSetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair), 0);
}

// Writes a one-page document through the driver's default file functions.
void WriteDocument(const std::string& name, const std::string& page) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew(&document), 0);
    ASSERT_EQ(vektest::SetNarrowName(document, name), 0);
    ASSERT_EQ(VekPdaDocOpen(document), 0);
    PdaPage* handle = nullptr;
    ASSERT_EQ(VekPdaPageOpen(document, &handle, 1, 1), 0);
    TagList tags = VekPdaPageTags(handle);
    SetPageValue(tags, TAG_IMAGE_WIDTH, 1728);
    SetPageValue(tags, TAG_IMAGE_LENGTH, 96);
    SetPageValue(tags, TAG_X_POSITION, 120);
    SetPageValue(tags, TAG_Y_POSITION, 240);
    SetPageValue(tags, TAG_COMPRESSION, 4);
    SetPageValue(tags, TAG_FILL_ORDER, 2);
    SetPageResolution(tags, TAG_X_RESOLUTION, 200);
    SetPageResolution(tags, TAG_Y_RESOLUTION, 200); // the layout holds one resolution
    ASSERT_EQ(VekPdaPageWrite(handle, page.data(), static_cast<int32_t>(page.size())),
              static_cast<int32_t>(page.size()));
    ASSERT_EQ(VekPdaPageClose(handle), 0);
    EXPECT_EQ(VekPdaDocClose(document), 0);
    EXPECT_EQ(VekPdaFree(document), 0);
}

DocumentRead ReadDocument(const std::string& name, const vektest::WString* base) {
    DocumentRead read;
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return read;
    }
    vektest::SetNarrowName(document, name);
    if (base != nullptr) {
        vektest::SetTagValue(document, TAG_BASE_LOCATION,
                             reinterpret_cast<VekTagValue>(base->c_str()));
    }
    read.openStatus = VekPdaDocOpen(document);
    PdaPage* page = nullptr;
    if (read.openStatus == 0 && VekPdaPageOpen(document, &page, 1, 0) == 0) {
        TagList tags = VekPdaPageTags(page);
        for (uint32_t number : kDescriptionTags) {
            VekTagValue value = 0;
            VektTagGetValue(VektTagListFind(tags, number), &value);
            read.description.push_back(static_cast<uint32_t>(value));
        }
        for (uint32_t number : {TAG_X_RESOLUTION, TAG_Y_RESOLUTION}) {
            uint32_t pair[2] = {0, 0};
            VektTagGetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair);
            read.description.push_back(pair[0] / (pair[1] != 0 ? pair[1] : 1));
        }
        char chunk[3000];
        while ((read.lastRead = VekPdaPageRead(page, chunk, sizeof chunk)) > 0) {
            read.bytes.append(chunk, static_cast<size_t>(read.lastRead));
        }
        VekPdaPageClose(page);
    }
    VekPdaDocClose(document);
    VekPdaFree(document);
    return read;
}

TEST_F(UrlAccess, ADocumentReadByUrlIsTheDocumentReadFromTheFile) {
    const std::string page = Pattern(9000); // several framed blocks
    WriteDocument("document.pda", page);
    const DocumentRead fromFile = ReadDocument("document.pda", nullptr);
    ASSERT_EQ(fromFile.openStatus, 0);
    ASSERT_EQ(fromFile.bytes, page);
    ASSERT_EQ(fromFile.description,
              (std::vector<uint32_t>{1, 1, 120, 240, 1728, 96, 4, 2, 200, 200}));

    const vektest::WString httpBase = Wide(servers_.HttpDir());
    // Wine: http streams cannot seek, so document open cannot put one at 0 and refuses it.
    const struct {
        const char* kind;
        DocumentRead read;
        bool seeksUnderWine;
    } reads[] = {
        // The relative name with the base of tag 2324, as a host passes it.
        {"http", ReadDocument("document.pda", &httpBase), false},
        {"ftp", ReadDocument(servers_.Ftp("document.pda"), nullptr), true},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.kind);
        if (VEK_TESTS_UNDER_WINE && !r.seeksUnderWine) {
            // Wine: http streams cannot seek, so not even to the start the parse begins at.
            EXPECT_EQ(r.read.openStatus, ERR_SEEK);
            continue;
        }
        EXPECT_EQ(r.read.openStatus, 0);
        EXPECT_EQ(r.read.description, fromFile.description);
        EXPECT_EQ(r.read.bytes, page);
        EXPECT_EQ(r.read.lastRead, fromFile.lastRead);
    }
}

} // namespace
