// url_cache.cpp - the POSIX URL client's on-disk cache: its private directory, entries named by
// the URL's hash and served only when this cache could have written them, and downloads that
// land under a temporary name and are renamed into place only when complete; only generic
// POSIX code and glibc's secure_getenv.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internet_internal.h"

namespace plat::posix {
namespace {

constexpr mode_t kPrivateDirectory = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kAnyModeBits = 07777;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr const char* kOwnDirectory = "vekpda";
constexpr const char* kUrlDirectory = "urls";
// Temporary names tried before a download gives up (each clash means a name left by a crash).
constexpr unsigned kPartialAttempts = 100;
// Positions are signed 32-bit: a resource of 2 GiB or more cannot be read through a stream.
constexpr curl_off_t kLargestResource = 0x7FFFFFFF;
constexpr long kConnectSeconds = 60;
// A transfer that moves nothing for this long is abandoned rather than holding the open.
constexpr long kStallSeconds = 60;
constexpr long kMostRedirects = 10;
constexpr long kHttpOkFirst = 200;
constexpr long kHttpOkLast = 299;
// Every transfer and every redirect is limited to the three schemes URL streams accept.
constexpr const char* kAllowedProtocols = "http,https,ftp";
constexpr long kAllowedProtocolBits = CURLPROTO_HTTP | CURLPROTO_HTTPS | CURLPROTO_FTP;

bool Fail(uint32_t error) {
    SetLastErrorCode(error);
    return false;
}

int FailFd(uint32_t error) {
    SetLastErrorCode(error);
    return -1;
}

// Closes the descriptor without disturbing the last error a failure path has set.
void CloseKeepingError(int fd) {
    const uint32_t error = LastError();
    close(fd);
    SetLastErrorCode(error);
}

// Where the cache lives: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache. The
// environment is not trusted in a set-user-ID program (secure_getenv gives nothing there).
bool CacheBase(std::string* base) {
    const char* xdg = secure_getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        *base = xdg;
        return true;
    }
    const char* home = secure_getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            return Fail(err::kPathNotFound);
        }
        home = found->pw_dir;
    }
    *base = std::string(home) + "/.cache";
    return true;
}

// Makes each missing directory of the path with mode 0700.
bool MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), kPrivateDirectory) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno();
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// Opens one directory of the cache (relative to `parent`, or AT_FDCWD for an absolute path)
// without following a link, so that every later step works on what was checked.
int OpenDirectory(int parent, const char* path) {
    const int fd = openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
    }
    return fd;
}

// The cache's own directories must be directories of this user; any other mode than 0700 is
// set back to it. *wasOpen is set when others could write into the directory: whatever it
// holds may then have been planted or swapped.
bool CheckPrivate(int fd, bool* wasOpen) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return Fail(err::kAccessDenied);
    }
    if ((info.st_mode & kAnyModeBits) != kPrivateDirectory) {
        *wasOpen = *wasOpen || (info.st_mode & kWritableByOthers) != 0;
        if (fchmod(fd, kPrivateDirectory) != 0) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    return true;
}

// Removes every entry of a directory that others could write into; a subdirectory is removed
// when it is empty and otherwise left, never served (entries must be regular files).
void DropEntries(int directory) {
    const int listing = dup(directory);
    DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return;
    }
    while (const struct dirent* entry = readdir(entries)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (unlinkat(directory, name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
            unlinkat(directory, name, AT_REMOVEDIR);
        }
    }
    closedir(entries);
}

// A name for a download in progress that no other download of this cache uses: the entry's
// name, this process and a counter; the exclusive create settles any remaining clash.
std::string PartialName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return name + ".part." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// Where a transfer writes: the temporary file, the bytes so far, and whether writing failed.
struct Sink {
    int fd;
    curl_off_t bytes;
    bool failed;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const size_t total = size * count;
    if (sink->bytes + static_cast<curl_off_t>(total) > kLargestResource) {
        sink->failed = true;
        return 0; // ends the transfer
    }
    for (size_t done = 0; done < total;) {
        const ssize_t written = write(sink->fd, data + done, total - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            sink->failed = true;
            return 0;
        }
        done += static_cast<size_t>(written);
    }
    sink->bytes += static_cast<curl_off_t>(total);
    return total;
}

// TLS peers are always verified; the protocols are limited, by name where this libcurl knows
// the option and by bits where it is older.
bool SetSafeOptions(CURL* easy) {
    const CurlApi& curl = Curl();
    if (curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) != CURLE_OK ||
        curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) != CURLE_OK) {
        if (curl.easySetopt(easy, CURLOPT_PROTOCOLS, kAllowedProtocolBits) != CURLE_OK ||
            curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS, kAllowedProtocolBits) != CURLE_OK) {
            return false;
        }
    }
    return curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
           curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
}

// One complete transfer into the open file; true when every byte arrived.
bool Transfer(const std::string& url, const std::string& agent, Sink* sink) {
    const CurlApi& curl = Curl();
    CURL* easy = curl.easyInit();
    if (easy == nullptr) {
        return Fail(err::kNotEnoughMemory);
    }
    bool ok = SetSafeOptions(easy) && curl.easySetopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_MAXREDIRS, kMostRedirects) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_MAXFILESIZE_LARGE, kLargestResource) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, WriteToSink) == CURLE_OK &&
              curl.easySetopt(easy, CURLOPT_WRITEDATA, sink) == CURLE_OK;
    ok = ok && curl.easyPerform(easy) == CURLE_OK && !sink->failed;
    if (ok) {
        // HTTP answers other than success carry an error page, never the resource.
        char* scheme = nullptr;
        long code = 0;
        curl.easyGetinfo(easy, CURLINFO_SCHEME, &scheme);
        if (scheme != nullptr &&
            (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0)) {
            curl.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            ok = code >= kHttpOkFirst && code <= kHttpOkLast;
        }
    }
    curl.easyCleanup(easy);
    return ok ? true : Fail(kErrorInternetCannotConnect);
}

} // namespace

int CacheDirectoryOpen() {
    std::string base;
    if (!CacheBase(&base) || !MakeDirectories(base + "/" + kOwnDirectory + "/" + kUrlDirectory)) {
        return -1;
    }
    const int own = OpenDirectory(AT_FDCWD, (base + "/" + kOwnDirectory).c_str());
    if (own < 0) {
        return -1;
    }
    bool wasOpen = false;
    int urls = CheckPrivate(own, &wasOpen) ? OpenDirectory(own, kUrlDirectory) : -1;
    if (urls >= 0 && !CheckPrivate(urls, &wasOpen)) {
        CloseKeepingError(urls);
        urls = -1;
    }
    CloseKeepingError(own);
    // Once nobody else can write here any more, start afresh: an entry found in a directory
    // that was open to others may be theirs, or another URL's entry renamed.
    if (urls >= 0 && wasOpen) {
        DropEntries(urls);
    }
    return urls;
}

std::string CacheEntryName(const std::string& url) {
    return Sha256Hex(url);
}

int CacheEntryOpen(int directory, const std::string& name) {
    // Non-blocking, so that a FIFO planted under the name cannot hold the open.
    const int fd = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOMEM || errno == EMFILE || errno == ENFILE) {
            SetLastErrorFromErrno();
            return -1;
        }
        return FailFd(err::kFileNotFound); // absent, a link, or nothing a file can be
    }
    struct stat info;
    const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                      (info.st_mode & kWritableByOthers) == 0 && info.st_nlink == 1;
    const int flags = ours ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return FailFd(err::kFileNotFound);
    }
    return fd;
}

int CacheDownload(const std::string& url, const std::string& agent, int directory,
                  const std::string& name) {
    std::string partial;
    Sink sink{-1, 0, false};
    for (unsigned attempt = 0; sink.fd < 0 && attempt < kPartialAttempts; ++attempt) {
        partial = PartialName(name);
        sink.fd = openat(directory, partial.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
        if (sink.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (sink.fd < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    bool ok = Transfer(url, agent, &sink);
    // On disk before it is in place, so that a crash never leaves a short entry behind.
    if (ok && fsync(sink.fd) != 0) {
        ok = false;
        SetLastErrorFromErrno();
    }
    // The rename replaces whatever held the name (a planted entry too) in one step.
    if (ok && renameat(directory, partial.c_str(), directory, name.c_str()) != 0) {
        ok = false;
        SetLastErrorFromErrno();
    }
    if (ok && lseek(sink.fd, 0, SEEK_SET) != 0) {
        ok = false;
        SetLastErrorFromErrno();
        unlinkat(directory, name.c_str(), 0);
    }
    if (!ok) {
        unlinkat(directory, partial.c_str(), 0);
        CloseKeepingError(sink.fd);
        return -1;
    }
    return sink.fd;
}

} // namespace plat::posix
