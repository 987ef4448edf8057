// test_files_posix.cpp - what the POSIX file layer does with what is not a disk file: a pipe is
// read exactly as asked, never ahead, so that bytes beyond a read stay in the pipe; and the
// read-first open of every kind of name, with the descriptor it keeps.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform_test_util.h"

namespace {

using namespace plat;
using FileBuffering = vektest::ScratchTest;

TEST_F(FileBuffering, APipeIsReadExactlyAsAskedAndNeverAhead) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // Held open for reading and writing, the pipe opens for reading without waiting.
    const int other = open(Path("pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(other, "0123456789", 10), 10);
    vektest::Handle file = Open("pipe", kGenericRead, kShareRead | kShareWrite, kOpenExisting);
    ASSERT_NE(file, nullptr);
    char bytes[4] = {};
    uint32_t done = 0;
    ASSERT_TRUE(FileRead(file.get(), bytes, 4, &done));
    EXPECT_EQ(std::string(bytes, done), "0123");
    char rest[16] = {};
    EXPECT_EQ(read(other, rest, sizeof rest), 6) << "the bytes not asked for are still there";
    EXPECT_EQ(std::string(rest, 6), "456789");
    close(other);
}

// The descriptors of this process open on the file at `path`, with their status flags.
std::map<int, int> DescriptorsOn(const std::string& path) {
    std::map<int, int> flags;
    char target[PATH_MAX];
    if (realpath(path.c_str(), target) == nullptr) {
        return flags;
    }
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return flags;
    }
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        char link[PATH_MAX];
        const ssize_t n = readlinkat(own, entry->d_name, link, sizeof link - 1);
        if (entry->d_name[0] == '.' || fd == own || n <= 0) {
            continue;
        }
        link[n] = '\0';
        if (std::strcmp(link, target) == 0) {
            flags[fd] = fcntl(fd, F_GETFL);
        }
    }
    closedir(dir);
    return flags;
}

using ReadFirst = vektest::ScratchTest;

File OpenReadFirst(const std::string& path, bool* atOnce) {
    return FileOpenReadFirst(vektest::Wide(path).c_str(), kGenericRead | kGenericWrite,
                             kShareRead | kShareWrite, atOnce);
}

// One descriptor stays, blocking, with read access on a disk file (widened at the first write)
// and read and write access at once on a pipe or a device; nothing else opened on the way is
// left open.
TEST_F(ReadFirst, EachKindOfFileKeepsOneBlockingDescriptorWithTheAccessItsKindNeeds) {
    Put("file", "bytes");
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool atOnce;
        int access;
    };
    for (const Case& c : {Case{Path("file"), false, O_RDONLY}, Case{Path("pipe"), true, O_RDWR},
                          Case{"/dev/null", true, O_RDWR}}) {
        SCOPED_TRACE(c.path);
        const std::map<int, int> before = DescriptorsOn(c.path);
        bool atOnce = !c.atOnce;
        vektest::Handle file(OpenReadFirst(c.path, &atOnce));
        ASSERT_NE(file, nullptr) << LastError();
        EXPECT_EQ(atOnce, c.atOnce);
        std::map<int, int> added = DescriptorsOn(c.path);
        for (const auto& kept : before) {
            added.erase(kept.first);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added.begin()->second & O_ACCMODE, c.access);
        EXPECT_EQ(added.begin()->second & O_NONBLOCK, 0) << "reads would not wait as they did";
    }
}

TEST_F(ReadFirst, NamesThatCannotBeOpenedSayWhyAndLeaveNothingOpen) {
    ASSERT_TRUE(vektest::fs::create_directory(Path("dir")));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string leaf;
        uint32_t error; // 0: any failure
    };
    for (const Case& c :
         {Case{"missing", err::kFileNotFound}, Case{"nowhere/missing", err::kPathNotFound},
          Case{"dir", err::kAccessDenied}, Case{"socket", 0}}) {
        SCOPED_TRACE(c.leaf);
        const size_t before = DescriptorsOn(Path(c.leaf)).size();
        bool atOnce = false;
        EXPECT_EQ(OpenReadFirst(Path(c.leaf), &atOnce), nullptr);
        if (c.error != 0) {
            EXPECT_EQ(LastError(), c.error);
        } else {
            EXPECT_NE(LastError(), err::kSuccess);
        }
        EXPECT_EQ(DescriptorsOn(Path(c.leaf)).size(), before);
    }
    close(listener);
}

// A writer waiting at the pipe for a reader is let go by the open and every byte it then
// writes arrives.
TEST_F(ReadFirst, AWriterWaitingAtAPipeDeliversEveryByteOnceItOpens) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    constexpr int kWrites = 20000;
    std::atomic<int> written{0};
    std::atomic<int> brokenAt{-1};
    std::thread writer([&] {
        const int fd = open(Path("pipe").c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
        for (int i = 0; fd >= 0 && i < kWrites; ++i) {
            const char byte = static_cast<char>(i);
            if (write(fd, &byte, 1) != 1) {
                brokenAt = i;
                break;
            }
            ++written;
        }
        if (fd >= 0) {
            close(fd);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the writer waits in its open
    bool atOnce = false;
    vektest::Handle file(OpenReadFirst(Path("pipe"), &atOnce));
    if (file == nullptr) {
        const int unblock = open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        close(unblock);
        FAIL() << "the pipe did not open: " << LastError();
    }
    std::vector<char> bytes(kWrites);
    uint32_t total = 0;
    while (total < static_cast<uint32_t>(kWrites) && brokenAt < 0) {
        uint32_t done = 0;
        ASSERT_TRUE(FileRead(file.get(), bytes.data() + total, kWrites - total, &done));
        total += done;
    }
    writer.join();
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(brokenAt.load(), -1) << "a write found no reader";
    ASSERT_EQ(total, static_cast<uint32_t>(kWrites));
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(bytes[i], static_cast<char>(i)) << "at " << i;
    }
}

// While the pipe opens it gains a reader and never loses it again: a writer that comes in the
// meantime would otherwise find none, and its writes fail. A second thread asks for a reader
// (a writer's open that does not wait) over and over while the pipe is opened and closed; once
// it has seen one during an open, it must see one until the open returns. The opens go on until
// it has seen readers during a hundred of them.
TEST_F(ReadFirst, APipeThatOpensNeverStandsWithoutItsReaderAgain) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    std::atomic<uint32_t> epoch{0}; // odd while an open runs
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> lostIn{0};
    std::atomic<uint32_t> seenIn{0}; // opens during which a reader was seen
    std::thread asker([&] {
        uint32_t readerSeenIn = 0;
        started = true;
        while (!stop) {
            const uint32_t before = epoch.load();
            const int fd = open(Path("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            const int error = errno;
            if (fd >= 0) {
                close(fd);
            }
            if ((before & 1) == 0 || epoch.load() != before) {
                continue; // not wholly within one open
            }
            if (fd >= 0) {
                seenIn += readerSeenIn != before ? 1 : 0;
                readerSeenIn = before;
            } else if (error == ENXIO && readerSeenIn == before) {
                lostIn = before;
            }
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seenIn < 100 && lostIn == 0 && std::chrono::steady_clock::now() < until) {
        ++epoch;
        bool atOnce = false;
        File file = OpenReadFirst(Path("pipe"), &atOnce);
        ++epoch;
        ASSERT_NE(file, nullptr) << LastError();
        FileClose(file);
    }
    stop = true;
    asker.join();
    EXPECT_EQ(lostIn.load(), 0u) << "the pipe had no reader for a moment in open " << lostIn / 2;
    EXPECT_GT(seenIn.load(), 0u) << "no reader was ever seen while the pipe opened";
}

// A file under another open's write lease (a file server's, say) is not refused: the open waits
// for the lease to be given up, as an open that asks the name first does.
TEST_F(ReadFirst, AFileUnderALeaseOpensOnceTheLeaseIsGivenUp) {
    Put("file", "bytes");
    const int holder = open(Path("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGIO, &ignore, &previous), 0); // the lease's break notice
    if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
        const int error = errno;
        close(holder);
        sigaction(SIGIO, &previous, nullptr);
        GTEST_SKIP() << "no write lease here: " << std::strerror(error);
    }
    std::thread giveUp([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fcntl(holder, F_SETLEASE, F_UNLCK);
    });
    bool atOnce = true;
    vektest::Handle file(OpenReadFirst(Path("file"), &atOnce));
    giveUp.join();
    close(holder);
    sigaction(SIGIO, &previous, nullptr);
    ASSERT_NE(file, nullptr) << LastError();
    EXPECT_FALSE(atOnce);
    char bytes[8] = {};
    uint32_t done = 0;
    ASSERT_TRUE(FileRead(file.get(), bytes, sizeof bytes, &done));
    EXPECT_EQ(std::string(bytes, done), "bytes");
}

} // namespace
