// test_url_cache.cpp - the POSIX URL cache serves only what it could have written itself: an
// entry in any other state is downloaded again, a cache directory others could write into is
// narrowed and emptied, and one that is not the user's own is never used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "io/io_stream.h"
#include "test_support.h"
#include "url_servers.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

namespace fs = std::filesystem;

// XDG_CACHE_HOME is ./cache for this test.
const char kCacheBase[] = "cache";
const char kOwnDir[] = "cache/vekpda";
const char kUrlDir[] = "cache/vekpda/urls";
const char kMovedOwnDir[] = "moved-vekpda"; // where a test puts vekpda to link to it
constexpr uid_t kOtherUser = 65534;         // "nobody": an owner other than the test's
constexpr mode_t kPrivate = 0700;
constexpr mode_t kModeBits = 07777;
// How long an open may take before the watchdog counts it as blocked (only a regression
// waits this long: a working open never blocks).
constexpr auto kBlockedOpen = std::chrono::seconds(30);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kUrlDir, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string EntryPath(const std::string& name) {
    return std::string(kUrlDir) + "/" + name;
}

mode_t Mode(const char* path) {
    struct stat info {};
    return lstat(path, &info) == 0 ? (info.st_mode & kModeBits) : 0;
}

bool Root() {
    return geteuid() == 0;
}

class UrlCache : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(servers_.Ready()) << "the URL test servers are not running";
        std::error_code ec;
        fs::remove_all(kCacheBase, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(VekPdaNew2(&document_, nullptr), 0);
        VekPdaGetIOFnsW(document_, &fns_);
    }
    void TearDown() override {
        if (document_ != nullptr) {
            VekPdaFree(document_);
        }
        // What a test planted must not outlive it (another owner, a link out of the cache).
        std::error_code ec;
        fs::remove_all(kCacheBase, ec);
        fs::remove_all(kMovedOwnDir, ec);
    }

    // The resource's bytes through a URL stream; `status` gets the open's result.
    std::string Fetch(const std::string& url, IoHandle* status = nullptr) {
        const IoHandle handle = fns_.OpenURL(Wide(url).c_str(), 0, 0, nullptr, VEK_MODE_READ);
        if (status != nullptr) {
            *status = handle;
        }
        std::string all;
        if (handle > 0) {
            char chunk[4096];
            for (int32_t got; (got = fns_.Read(handle, chunk, sizeof chunk)) > 0;) {
                all.append(chunk, static_cast<size_t>(got));
            }
            EXPECT_EQ(fns_.Close(handle), 0);
        }
        return all;
    }
    // Serves the bytes as `file`, fetches it once and returns the cache entry that appeared.
    std::string Cache(const std::string& file, const std::string& bytes) {
        vektest::WriteFileBytes(file, bytes);
        const std::set<std::string> before = Entries();
        EXPECT_EQ(Fetch(servers_.Http(file)), bytes);
        std::set<std::string> added;
        for (const std::string& name : Entries()) {
            if (before.count(name) == 0) {
                added.insert(name);
            }
        }
        EXPECT_EQ(added.size(), 1u);
        return added.empty() ? std::string() : *added.begin();
    }

    vektest::UrlServers servers_;
    PdaDocument* document_ = nullptr;
    IOFns fns_{};
};

// Opens the path for writing, without blocking, once the time is up and nobody said stop: a
// reader blocked on a FIFO there is released, and `fired` tells the test that it was blocked.
class Watchdog {
  public:
    explicit Watchdog(std::string path)
        : path_(std::move(path)), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, kBlockedOpen, [this] { return stop_; })) {
                  fired_ = true;
                  const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      close(fd);
                  }
              }
          }) {}
    ~Watchdog() { Stop(); }
    // True when the watchdog had to release a blocked open.
    bool Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return fired_;
    }

  private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    bool fired_ = false;
    std::thread thread_;
};

TEST_F(UrlCache, AnEntryTheCacheCouldNotHaveWrittenIsDownloadedAgain) {
    const std::string planted = "planted, not the resource";
    vektest::WriteFileBytes("outside.bin", planted);
    const std::string outside = fs::absolute("outside.bin").string();
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& entry)> plant;
    };
    const Case cases[] = {
        {"writable by others", false,
         [&](const std::string& entry) {
             vektest::WriteFileBytes(entry, planted);
             chmod(entry.c_str(), 0606);
         }},
        {"writable by the group", false,
         [&](const std::string& entry) {
             vektest::WriteFileBytes(entry, planted);
             chmod(entry.c_str(), 0620);
         }},
        {"a second link to a file of the user's", false,
         [&](const std::string& entry) {
             fs::remove(entry);
             fs::create_hard_link(outside, entry);
         }},
        {"a symbolic link", false,
         [&](const std::string& entry) {
             fs::remove(entry);
             fs::create_symlink(outside, entry);
         }},
        {"a FIFO", false,
         [&](const std::string& entry) {
             fs::remove(entry);
             ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
         }},
        {"another user's file", true,
         [&](const std::string& entry) {
             vektest::WriteFileBytes(entry, planted);
             ASSERT_EQ(chown(entry.c_str(), kOtherUser, kOtherUser), 0);
         }},
    };
    bool skipped = false;
    int row = 0;
    for (const Case& c : cases) {
        if (c.needsRoot && !Root()) {
            skipped = true;
            continue;
        }
        SCOPED_TRACE(c.what);
        const std::string file = "entry-" + std::to_string(row++) + ".bin";
        const std::string content = "the resource " + file;
        const std::string entry = EntryPath(Cache(file, content));
        c.plant(entry);

        Watchdog watchdog(entry);
        IoHandle status = 0;
        EXPECT_EQ(Fetch(servers_.Http(file), &status), content);
        EXPECT_FALSE(watchdog.Stop()) << "the open waited on what was planted";
        EXPECT_GT(status, 0);
        EXPECT_EQ(servers_.Downloads(file), 2);
        // The new download took the entry's place; the user's other file is as it was.
        struct stat info {};
        ASSERT_EQ(lstat(entry.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_mode & kModeBits, 0600u);
        EXPECT_EQ(ReadFile(entry), content);
        EXPECT_EQ(ReadFile(outside), planted);
    }
    // Nothing but the entries and no temporary file is left.
    EXPECT_EQ(Entries().size(), static_cast<size_t>(row));
    if (skipped) {
        GTEST_SKIP() << "the cases with another owner need root";
    }
}

TEST_F(UrlCache, ACacheDirectoryOthersCouldWriteIntoIsNarrowedAndEmptied) {
    const struct {
        const char* directory;
        mode_t mode;
    } cases[] = {{kOwnDir, 0777}, {kUrlDir, 0770}, {kUrlDir, 01733}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " " + std::to_string(c.mode));
        const std::string first = "first-" + std::to_string(row) + ".bin";
        const std::string second = "second-" + std::to_string(row) + ".bin";
        ++row;
        const std::string firstEntry = Cache(first, "the first resource");
        const std::string secondEntry = Cache(second, "the second resource");
        // While the directory is open, someone puts the first entry's bytes under the
        // second's name, and a file of their own beside them.
        ASSERT_EQ(chmod(c.directory, c.mode), 0);
        fs::copy_file(EntryPath(firstEntry), EntryPath(secondEntry),
                      fs::copy_options::overwrite_existing);
        vektest::WriteFileBytes(EntryPath("stray"), "stray");

        EXPECT_EQ(Fetch(servers_.Http(second)), "the second resource");
        EXPECT_EQ(servers_.Downloads(second), 2);
        EXPECT_EQ(Mode(kOwnDir), kPrivate);
        EXPECT_EQ(Mode(kUrlDir), kPrivate);
        EXPECT_EQ(Entries(), std::set<std::string>{secondEntry});
        // The first entry went too: it is downloaded again.
        EXPECT_EQ(Fetch(servers_.Http(first)), "the first resource");
        EXPECT_EQ(servers_.Downloads(first), 2);
    }
}

TEST_F(UrlCache, ACacheDirectoryThatIsNotTheUsersOwnIsNeverUsed) {
    const std::string entry = Cache("foreign.bin", "the resource");
    const std::string moved = fs::absolute(kMovedOwnDir).string();
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> change;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"vekpda a link to a private directory", false,
         [&] {
             fs::rename(kOwnDir, moved);
             fs::create_directory_symlink(moved, kOwnDir);
         },
         [&] {
             fs::remove(kOwnDir);
             fs::rename(moved, kOwnDir);
         }},
        {"vekpda another user's", true,
         [&] { ASSERT_EQ(chown(kOwnDir, kOtherUser, getegid()), 0); },
         [&] { ASSERT_EQ(chown(kOwnDir, geteuid(), getegid()), 0); }},
        {"urls another user's", true, [&] { ASSERT_EQ(chown(kUrlDir, kOtherUser, getegid()), 0); },
         [&] { ASSERT_EQ(chown(kUrlDir, geteuid(), getegid()), 0); }},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        if (c.needsRoot && !Root()) {
            skipped = true;
            continue;
        }
        SCOPED_TRACE(c.what);
        c.change();
        IoHandle status = 0;
        EXPECT_EQ(Fetch(servers_.Http("foreign.bin"), &status), "");
        EXPECT_EQ(status, ERR_OPEN); // the local branch, which has no such file
        EXPECT_EQ(servers_.Downloads("foreign.bin"), 1);
        c.undo();
        // Nothing in it was changed: the entry and the modes are as they were.
        EXPECT_EQ(Entries(), std::set<std::string>{entry});
        EXPECT_EQ(Mode(kOwnDir), kPrivate);
        EXPECT_EQ(Mode(kUrlDir), kPrivate);
    }
    if (skipped) {
        GTEST_SKIP() << "the cases with another owner need root";
    }
}

} // namespace
