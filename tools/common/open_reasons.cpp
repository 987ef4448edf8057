// open_reasons.cpp - finding the reason of a failed open: the file's own errno for local
// names, one probing request through libcurl for URLs.
#include "open_reasons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "deroridu.h"
#include "status_names.h"
#include "tool_error.h"
#include "url_probe.h"

namespace vektools {

namespace {

constexpr char kFilePrefix[] = "file://";
constexpr size_t kFilePrefixLength = sizeof kFilePrefix - 1;

bool HasPrefixNoCase(const std::string& name, const char* prefix) {
    return strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Opens the file a second time to get a reason, so the answer describes the file as it is now, not
// at the moment the driver failed. An empty result means that this attempt succeeded on something
// other than a directory.
std::string LocalReason(const std::string& name) {
    // The driver opens a "file://" name as the local file after the prefix.
    const std::string path =
        HasPrefixNoCase(name, kFilePrefix) ? name.substr(kFilePrefixLength) : name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat info;
    // A read-only open of a directory succeeds and leaves no errno to report, so the type is
    // checked separately and EISDIR supplied by hand.
    const bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    close(fd);
    return directory ? std::strerror(EISDIR) : std::string();
}

} // namespace

bool IsUrlName(const std::string& name) {
    return HasPrefixNoCase(name, "http:") || HasPrefixNoCase(name, "https:") ||
           HasPrefixNoCase(name, "ftp:");
}

bool IsMemoryName(const std::string& name) {
    // Unlike the URL prefixes, this one is matched with its case; a name shorter than four
    // characters simply compares unequal.
    return name.compare(0, 4, "mem:") == 0;
}

// The local file is the fallback, so both prefixes must be ruled out first; a "mem:" name would
// otherwise be looked up on disk and get a misleading reason.
std::string OpenFailureReason(const std::string& name) {
    if (IsMemoryName(name)) {
        return {};
    }
    if (IsUrlName(name)) {
        return ProbeUrl(name);
    }
    return LocalReason(name);
}

std::string OpenFailureText(const std::string& name, int32_t status) {
    const std::string reason = OpenFailureReason(name);
    if (reason.empty()) {
        return StatusText(status);
    }
    const char* statusName = StatusName(status);
    return reason + " (" + (statusName != nullptr ? statusName : "status") + " " +
           std::to_string(status) + ")";
}

IoHandle OpenDefaultStream(const std::string& name, IOFns* fns) {
    PdaDocument* document = nullptr;
    int32_t status = VekPdaNew(&document);
    if (status != VEK_OK) {
        throw ToolError::Status("open", status);
    }
    *fns = IOFns{};
    VekPdaGetIOFns(document, fns);
    // The document is needed only for its table. It is freed before the stream is opened, so the
    // failure path below has nothing to release.
    VekPdaFree(document);
    const IoHandle handle = fns->OpenURL(name.c_str(), VEK_OPEN_MODE_DEFAULT, VEK_SIGNATURE_VEKV,
                                         nullptr, VEK_MODE_READ);
    if (handle <= 0) {
        // A negative handle is itself the status, while 0 carries none and is reported as
        // ERR_OPEN.
        status = handle < 0 ? handle : ERR_OPEN;
        throw ToolError("open", OpenFailureText(name, status), status);
    }
    return handle;
}

} // namespace vektools
