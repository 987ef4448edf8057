// cache.cpp - the driver's URL cache as pdatool shows and empties it: its directory, its
// entries named by the SHA-256 of the URL as libcurl normalises it.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "open_reasons.h"
#include "sha256.h"
#include "url_probe.h"

namespace pdatool {

namespace {

constexpr const char* kCacheSubdirectory = "/vekpda/urls";

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache, as the driver takes it.
std::string CacheDirectory() {
    const char* xdg = secure_getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + kCacheSubdirectory;
    }
    const char* home = secure_getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const struct passwd* entry = getpwuid(geteuid());
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
            return {};
        }
        home = entry->pw_dir;
    }
    return std::string(home) + "/.cache" + kCacheSubdirectory;
}

} // namespace

void RefreshUrls(const std::vector<std::string>& names) {
    const std::string directory = CacheDirectory();
    for (const std::string& name : names) {
        if (directory.empty() || !vektools::IsUrlName(name)) {
            continue;
        }
        const std::string url = vektools::NormalisedUrl(name);
        if (!url.empty() && unlink((directory + "/" + vektools::Sha256Hex(url)).c_str()) != 0 &&
            errno != ENOENT) {
            ReportWarning(name, std::string("the cached copy cannot be dropped: ") +
                                    std::strerror(errno));
        }
    }
}

int RunCache(const CacheOptions& options) {
    const std::string directory = CacheDirectory();
    if (directory.empty()) {
        ReportError("cache", "path", "no home directory to keep a cache in");
        return kExitFailed;
    }
    if (options.action == "path") {
        PrintOut(directory + '\n');
        return kExitOk;
    }
    // clear: every entry goes, and so do downloads left behind; the directory stays.
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) {
            return kExitOk; // nothing was ever cached
        }
        ReportError(directory, "clear", error.message());
        return kExitFailed;
    }
    int status = kExitOk;
    for (const std::filesystem::directory_entry& entry : it) {
        if (!std::filesystem::remove(entry.path(), error) && error) {
            ReportError(entry.path().string(), "clear", error.message());
            status = kExitFailed;
        }
    }
    return status;
}

} // namespace pdatool
