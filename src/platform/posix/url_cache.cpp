// url_cache.cpp - the POSIX URL client's on-disk cache: its private directory, entries named by
// the URL's hash, and downloads that land under a temporary name and are renamed into place
// only when complete; only generic POSIX code and glibc's secure_getenv.
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "internet_internal.h"

namespace plat::posix {
namespace {

constexpr mode_t kPrivateDirectory = 0700;
constexpr const char* kCacheSubdirectory = "vekpda/urls";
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

// The cache's own directories must be real directories of this user that nobody else can
// enter; a wider mode is narrowed, anything else refused.
bool CheckPrivate(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return Fail(err::kAccessDenied);
    }
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), kPrivateDirectory) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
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

bool CacheDirectory(std::string* directory) {
    std::string base;
    if (!CacheBase(&base)) {
        return false;
    }
    const std::string own = base + "/vekpda";
    *directory = base + "/" + kCacheSubdirectory;
    return MakeDirectories(*directory) && CheckPrivate(own) && CheckPrivate(*directory);
}

std::string CacheEntryPath(const std::string& directory, const std::string& url) {
    return directory + "/" + Sha256Hex(url);
}

bool CacheDownload(const std::string& url, const std::string& agent, const std::string& entry) {
    std::string partial = entry + ".part.XXXXXX";
    Sink sink{mkostemp(&partial[0], O_CLOEXEC), 0, false};
    if (sink.fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    bool ok = Transfer(url, agent, &sink);
    // On disk before it is in place, so that a crash never leaves a short entry behind.
    if (ok && fsync(sink.fd) != 0) {
        ok = false;
        SetLastErrorFromErrno();
    }
    if (close(sink.fd) != 0 && ok) {
        ok = false;
        SetLastErrorFromErrno();
    }
    if (ok && rename(partial.c_str(), entry.c_str()) != 0) {
        ok = false;
        SetLastErrorFromErrno();
    }
    if (!ok) {
        const uint32_t error = LastError();
        unlink(partial.c_str());
        SetLastErrorCode(error);
    }
    return ok;
}

} // namespace plat::posix
