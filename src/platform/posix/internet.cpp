// internet.cpp - the URL library on POSIX: the six Internet functions of the URL streams, with
// their Win32 signatures and results, over libcurl and the on-disk cache; only generic POSIX
// code.
//
// What the client keeps of the Win32 behaviour: a session opened with the offline flag opens
// only resources already in the cache; any other session downloads the resource completely
// into the cache and then opens the cached copy. Reads and positioning work on that copy, at
// any time. URLs are resolved against a base with libcurl's URL functions. Only http, https and
// ftp resources are opened.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "internet_internal.h"
#include "platform_internal.h"

namespace plat {

struct InternetLibraryRecord {
    void* curl; // this reference on libcurl
};

namespace posix {
namespace {

constexpr uint32_t kSessionMagic = 0x56534553;  // "VSES"
constexpr uint32_t kResourceMagic = 0x56524553; // "VRES"
constexpr unsigned char kFirstNonAscii = 0x80;

// A session (from InternetOpenW) or an open resource (from InternetOpenUrlW).
struct InternetObject {
    uint32_t magic;
    bool offline;      // session: open from the cache only
    std::string agent; // session: the agent name sent with every request
    int fd;            // resource: the cached copy, read-only
};

InternetObject* AsObject(InternetHandle handle, uint32_t magic) {
    auto* object = static_cast<InternetObject*>(handle);
    if (object == nullptr || object->magic != magic) {
        SetLastErrorCode(err::kInvalidHandle);
        return nullptr;
    }
    return object;
}

size_t WideLength(const VekWChar* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// UTF-16 to UTF-8; false (last error 87) for an unpaired surrogate.
bool ToUtf8(const VekWChar* text, std::string* out) {
    const size_t length = WideLength(text);
    bool unpaired = false;
    out->assign(EncodeUtf8(text, length, nullptr, &unpaired), '\0');
    EncodeUtf8(text, length, &(*out)[0], &unpaired);
    if (unpaired) {
        SetLastErrorCode(err::kInvalidParameter);
        return false;
    }
    return true;
}

bool IsSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Where the authority of a URL or of a network-path reference ("//host/...") ends; 0 when the
// text has none.
size_t AuthorityEnd(const std::string& url) {
    size_t start = std::string::npos;
    if (url.compare(0, 2, "//") == 0) {
        start = 2;
    } else {
        const size_t colon = url.find(':');
        if (colon != std::string::npos && colon > 0 &&
            std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                        IsSchemeCharacter) &&
            url.compare(colon + 1, 2, "//") == 0) {
            start = colon + 3;
        }
    }
    if (start == std::string::npos) {
        return 0;
    }
    const size_t end = url.find_first_of("/?#", start);
    return end == std::string::npos ? url.size() : end;
}

// Spaces and bytes outside ASCII in the path, query and fragment as %XX escapes. libcurl
// escapes them itself in a name relative to a base but refuses or keeps them in a whole URL;
// escaping every text first makes both spellings of one resource the same URL. The host is
// left as it is written; escapes already present stay as they are.
std::string EscapeUnsafe(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    const size_t authorityEnd = AuthorityEnd(url);
    std::string out(url, 0, authorityEnd);
    for (size_t i = authorityEnd; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        if (byte == ' ' || byte >= kFirstNonAscii) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += url[i];
        }
    }
    return out;
}

// A CURLU handle released on every path.
class UrlParts {
  public:
    UrlParts() : url_(Curl().url()) {}
    ~UrlParts() {
        if (url_ != nullptr) {
            Curl().urlCleanup(url_);
        }
    }
    UrlParts(const UrlParts&) = delete;
    UrlParts& operator=(const UrlParts&) = delete;

    bool Set(const std::string& url) {
        return url_ != nullptr && Curl().urlSet(url_, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    bool Get(CURLUPart part, std::string* out) {
        char* text = nullptr;
        if (url_ == nullptr || Curl().urlGet(url_, part, &text, 0) != CURLUE_OK) {
            return false;
        }
        try {
            out->assign(text);
        } catch (const std::bad_alloc&) {
            Curl().free(text);
            throw;
        }
        Curl().free(text);
        return true;
    }

  private:
    CURLU* url_;
};

bool AcceptedScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

int32_t VEK_CALL CombineUrl(const VekWChar* base, const VekWChar* relative, VekWChar* buffer,
                            uint32_t* units, uint32_t) {
    if (base == nullptr || relative == nullptr || buffer == nullptr || units == nullptr) {
        SetLastErrorCode(err::kInvalidParameter);
        return 0;
    }
    try {
        std::string baseText;
        std::string relativeText;
        if (!ToUtf8(base, &baseText) || !ToUtf8(relative, &relativeText)) {
            return 0;
        }
        baseText = EscapeUnsafe(baseText);
        relativeText = EscapeUnsafe(relativeText);
        UrlParts parts;
        std::string combined;
        if ((!baseText.empty() && !parts.Set(baseText)) || !parts.Set(relativeText) ||
            !parts.Get(CURLUPART_URL, &combined)) {
            SetLastErrorCode(kErrorInternetInvalidUrl);
            return 0;
        }
        const int needed = AnsiCodePageToWide(combined.c_str(), -1, nullptr, 0);
        if (needed <= 0) {
            return 0;
        }
        // As Win32: too small a buffer reports the units needed, with the terminator.
        if (static_cast<uint32_t>(needed) > *units) {
            *units = static_cast<uint32_t>(needed);
            SetLastErrorCode(err::kInsufficientBuffer);
            return 0;
        }
        AnsiCodePageToWide(combined.c_str(), -1, buffer, needed);
        *units = static_cast<uint32_t>(needed - 1);
        return 1;
    } catch (const std::bad_alloc&) {
        SetLastErrorCode(err::kNotEnoughMemory);
        return 0;
    }
}

// Only the preconfigured access is offered: proxies are those of the environment (http_proxy
// and the rest, as libcurl reads them).
InternetHandle VEK_CALL OpenSession(const VekWChar* agent, uint32_t accessType, const VekWChar*,
                                    const VekWChar*, uint32_t flags) {
    if (accessType != kInternetOpenTypePreconfig) {
        SetLastErrorCode(err::kInvalidParameter);
        return nullptr;
    }
    try {
        auto* session = new InternetObject{kSessionMagic, (flags & kInternetFlagOffline) != 0,
                                           std::string(), -1};
        if (agent != nullptr && !ToUtf8(agent, &session->agent)) {
            delete session;
            return nullptr;
        }
        return session;
    } catch (const std::bad_alloc&) {
        SetLastErrorCode(err::kNotEnoughMemory);
        return nullptr;
    }
}

// Request headers are not offered: the URL streams send none.
InternetHandle VEK_CALL OpenResource(InternetHandle internet, const VekWChar* url, const VekWChar*,
                                     uint32_t, uint32_t, uintptr_t) {
    InternetObject* session = AsObject(internet, kSessionMagic);
    if (session == nullptr) {
        return nullptr;
    }
    if (url == nullptr) {
        SetLastErrorCode(err::kInvalidParameter);
        return nullptr;
    }
    try {
        std::string text;
        if (!ToUtf8(url, &text)) {
            return nullptr;
        }
        text = EscapeUnsafe(text);
        // The cache knows a resource by its URL as libcurl writes it back (scheme and
        // escapes normalised), so that spellings of one URL share one entry.
        UrlParts parts;
        std::string normalised;
        std::string scheme;
        if (!parts.Set(text) || !parts.Get(CURLUPART_URL, &normalised) ||
            !parts.Get(CURLUPART_SCHEME, &scheme)) {
            SetLastErrorCode(kErrorInternetInvalidUrl);
            return nullptr;
        }
        if (!AcceptedScheme(scheme)) {
            SetLastErrorCode(kErrorInternetUnrecognizedScheme);
            return nullptr;
        }
        const std::string entry = CacheEntryName(normalised);
        const int directory = CacheDirectoryOpen();
        if (directory < 0) {
            return nullptr;
        }
        const int fd = session->offline
                           ? CacheEntryOpen(directory, entry)
                           : CacheDownload(normalised, session->agent, directory, entry);
        const uint32_t error = LastError();
        close(directory);
        if (fd < 0) {
            SetLastErrorCode(error);
            return nullptr;
        }
        auto* resource =
            new (std::nothrow) InternetObject{kResourceMagic, false, std::string(), fd};
        if (resource == nullptr) {
            close(fd);
            SetLastErrorCode(err::kNotEnoughMemory);
        }
        return resource;
    } catch (const std::bad_alloc&) {
        SetLastErrorCode(err::kNotEnoughMemory);
        return nullptr;
    }
}

int32_t VEK_CALL ReadResource(InternetHandle file, void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    InternetObject* resource = AsObject(file, kResourceMagic);
    if (resource == nullptr) {
        return 0;
    }
    if (done == nullptr || (buffer == nullptr && count != 0)) {
        SetLastErrorCode(err::kInvalidParameter);
        return 0;
    }
    auto* bytes = static_cast<char*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        const ssize_t got = read(resource->fd, bytes + total, count - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetLastErrorFromErrno();
            return 0;
        }
        if (got == 0) {
            break; // the end: what was read is all there is
        }
        total += static_cast<uint32_t>(got);
    }
    *done = total;
    return 1;
}

uint32_t VEK_CALL SetResourcePointer(InternetHandle file, int32_t distance, int32_t* high,
                                     uint32_t method, uintptr_t) {
    InternetObject* resource = AsObject(file, kResourceMagic);
    if (resource == nullptr) {
        return kInvalidSetFilePointer;
    }
    int64_t move = distance;
    if (high != nullptr) {
        move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                    static_cast<uint32_t>(distance));
    }
    struct stat info;
    const off_t current = lseek(resource->fd, 0, SEEK_CUR);
    if (current < 0 || fstat(resource->fd, &info) != 0) {
        SetLastErrorFromErrno();
        return kInvalidSetFilePointer;
    }
    int64_t origin;
    switch (method) {
    case kFileBegin:
        origin = 0;
        break;
    case kFileCurrent:
        origin = current;
        break;
    case kFileEnd:
        origin = info.st_size;
        break;
    default:
        SetLastErrorCode(err::kInvalidParameter);
        return kInvalidSetFilePointer;
    }
    // A position before the start is refused, as Win32 refuses it, and nothing moves.
    if (origin + move < 0) {
        SetLastErrorCode(err::kNegativeSeek);
        return kInvalidSetFilePointer;
    }
    const off_t reached = lseek(resource->fd, static_cast<off_t>(origin + move), SEEK_SET);
    if (reached < 0) {
        SetLastErrorFromErrno();
        return kInvalidSetFilePointer;
    }
    if (high != nullptr) {
        *high = static_cast<int32_t>(static_cast<uint64_t>(reached) >> 32);
    }
    return static_cast<uint32_t>(reached);
}

int32_t VEK_CALL CloseObject(InternetHandle handle) {
    auto* object = static_cast<InternetObject*>(handle);
    if (object == nullptr || (object->magic != kSessionMagic && object->magic != kResourceMagic)) {
        SetLastErrorCode(err::kInvalidHandle);
        return 0;
    }
    if (object->magic == kResourceMagic) {
        close(object->fd);
    }
    object->magic = 0;
    delete object;
    return 1;
}

struct Export {
    const char* name;
    void* address;
};

const Export kExports[] = {
    {"InternetCombineUrlW",
     reinterpret_cast<void*>(static_cast<InternetCombineUrlWFn>(&CombineUrl))},
    {"InternetOpenW", reinterpret_cast<void*>(static_cast<InternetOpenWFn>(&OpenSession))},
    {"InternetOpenUrlW", reinterpret_cast<void*>(static_cast<InternetOpenUrlWFn>(&OpenResource))},
    {"InternetReadFile", reinterpret_cast<void*>(static_cast<InternetReadFileFn>(&ReadResource))},
    {"InternetSetFilePointer",
     reinterpret_cast<void*>(static_cast<InternetSetFilePointerFn>(&SetResourcePointer))},
    {"InternetCloseHandle",
     reinterpret_cast<void*>(static_cast<InternetCloseHandleFn>(&CloseObject))},
};

} // namespace
} // namespace posix

InternetLibrary InternetLibraryLoad() {
    if (detail::InternetLibraryLoadMustFail()) {
        SetLastErrorCode(err::kModNotFound);
        return nullptr;
    }
    void* curl = posix::CurlLoad();
    if (curl == nullptr) {
        return nullptr;
    }
    auto* library = new (std::nothrow) InternetLibraryRecord{curl};
    if (library == nullptr) {
        posix::CurlRelease(curl);
        SetLastErrorCode(err::kNotEnoughMemory);
    }
    return library;
}

void* InternetLibrarySymbol(InternetLibrary library, const char* name) {
    if (library == nullptr || name == nullptr) {
        SetLastErrorCode(library == nullptr ? err::kInvalidHandle : err::kInvalidParameter);
        return nullptr;
    }
    for (const posix::Export& entry : posix::kExports) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.address;
        }
    }
    SetLastErrorCode(err::kProcNotFound);
    return nullptr;
}

void InternetLibraryRelease(InternetLibrary library) {
    if (library != nullptr) {
        posix::CurlRelease(library->curl);
        delete library;
    }
}

} // namespace plat
