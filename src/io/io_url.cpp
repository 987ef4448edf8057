// io_url.cpp - URL streams: names and bases that look like URLs are resolved and opened
// through the URL library's cache (a resource not yet cached is downloaded once first), read,
// positioned (for "ftp:" by re-opening and reading forward), refused for writing and released.
#include "io/io_url.h"

#include <algorithm>
#include <atomic>

#include "io/io_file.h"

namespace {

constexpr uint32_t kResolvedUnits = 1023; // the buffer the combined URL is written into
constexpr uint32_t kFillChunk = 32000;    // the cache fill's reads
constexpr int32_t kSeekChunk = 8192;      // the emulated seek's reads
constexpr int32_t kUrlFailure = -1;       // what failed URL reads and seeks return: no status

const VekWChar kAgent[] = {'V', 'e', 'k', 'F', 'i', 'l', 'e', 0};
const VekWChar kNoText[1] = {0};

// Set the first time the URL library fails to load and never cleared: from then on no stream
// tries to load it again.
std::atomic<uint32_t> g_wininetUnavailable{0};

// "http:", "https:" or "ftp:", in any case.
bool HasUrlPrefix(const VekWChar* text) {
    return IoHasPrefixNoCase(text, "http:") || IoHasPrefixNoCase(text, "https:") ||
           IoHasPrefixNoCase(text, "ftp:");
}

uint32_t Length(const VekWChar* text) {
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

template <typename Fn>
Fn Lookup(const IoStream* stream, const char* name) {
    return reinterpret_cast<Fn>(plat::InternetLibrarySymbol(stream->wininet, name));
}

void LoadUrlLibrary(IoStream* stream) {
    const uint32_t previous = plat::ErrorModeSet(plat::kSemNoOpenFileErrorBox);
    stream->wininet = plat::InternetLibraryLoad();
    plat::ErrorModeSet(previous);
    if (stream->wininet == nullptr) {
        g_wininetUnavailable.store(1, std::memory_order_release);
    }
}

// Combines base and name into `resolved`. True only for a result with a URL prefix that fits
// the record's name; a combination that fails, is too long or is no URL leaves none, and the
// name then goes to the local branch as passed.
bool Resolve(const IoStream* stream, const VekWChar* base, const VekWChar* name,
             VekWChar* resolved) {
    if (stream->wininet == nullptr) {
        return false;
    }
    auto combine = Lookup<plat::InternetCombineUrlWFn>(stream, "InternetCombineUrlW");
    if (combine == nullptr) {
        return false;
    }
    std::fill(resolved, resolved + kResolvedUnits, VekWChar{0});
    uint32_t units = kResolvedUnits;
    return combine(base, name, resolved, &units, 0) != 0 && HasUrlPrefix(resolved) &&
           Length(resolved) < static_cast<uint32_t>(kStreamNameUnits);
}

// Reads the resource to its end through a second, online session, so that it lands in the
// cache. False when a step fails or a function it needs is missing; what it opened is closed.
bool FillCache(const IoStream* stream, const VekWChar* url) {
    auto openSession = Lookup<plat::InternetOpenWFn>(stream, "InternetOpenW");
    auto openUrl = Lookup<plat::InternetOpenUrlWFn>(stream, "InternetOpenUrlW");
    auto closeHandle = Lookup<plat::InternetCloseHandleFn>(stream, "InternetCloseHandle");
    if (openSession == nullptr || openUrl == nullptr || closeHandle == nullptr) {
        return false;
    }
    plat::InternetHandle online =
        openSession(kAgent, plat::kInternetOpenTypePreconfig, nullptr, nullptr, 0);
    if (online == nullptr) {
        return false;
    }
    plat::InternetHandle resource = openUrl(online, url, nullptr, 0, 0, 0);
    if (resource == nullptr) {
        closeHandle(online);
        return false;
    }
    auto readFile = Lookup<plat::InternetReadFileFn>(stream, "InternetReadFile");
    void* chunk = plat::LocalAllocate(kFillChunk, false);
    const bool filled = readFile != nullptr && chunk != nullptr;
    if (filled) {
        uint32_t done = 0;
        while (readFile(resource, chunk, kFillChunk, &done) != 0 && done != 0) {
        }
    }
    plat::LocalRelease(chunk);
    closeHandle(resource);
    closeHandle(online);
    return filled;
}

// The offline session and the resource opened through it, filling the cache first when the
// resource is not in it. False when no URL handle results.
bool OpenThroughCache(IoStream* stream, const VekWChar* url) {
    auto openSession = Lookup<plat::InternetOpenWFn>(stream, "InternetOpenW");
    if (openSession == nullptr) {
        return false;
    }
    stream->internet = openSession(kAgent, plat::kInternetOpenTypePreconfig, nullptr, nullptr,
                                   plat::kInternetFlagOffline);
    auto openUrl = Lookup<plat::InternetOpenUrlWFn>(stream, "InternetOpenUrlW");
    if (stream->internet == nullptr || openUrl == nullptr) {
        return false;
    }
    stream->url = openUrl(stream->internet, url, nullptr, 0, 0, 0);
    if (stream->url == nullptr) {
        if (!FillCache(stream, url)) {
            return false;
        }
        stream->url = openUrl(stream->internet, url, nullptr, 0, 0, 0);
    }
    return stream->url != nullptr;
}

// One read of the emulated seek; a stream whose re-open failed has nothing to read.
int32_t ReadChunk(IoStream* stream, uint8_t* chunk, int32_t count) {
    return stream->url != nullptr ? UrlStreamRead(stream, chunk, count) : kUrlFailure;
}

// Reads and discards n bytes in chunks. A read that delivers nothing ends it: the resource
// ends there, and further reads would deliver nothing either.
void Skip(IoStream* stream, uint8_t* chunk, int64_t n) {
    while (n > 0) {
        const int32_t ask = n < kSeekChunk ? static_cast<int32_t>(n) : kSeekChunk;
        if (ReadChunk(stream, chunk, ask) <= 0) {
            return;
        }
        n -= ask;
    }
}

// Opens the resource again through the offline session, at position 0. False when that was
// not possible; `url` is then null when the old handle was closed.
bool ReopenURL(IoStream* stream) {
    auto closeHandle = Lookup<plat::InternetCloseHandleFn>(stream, "InternetCloseHandle");
    auto openUrl = Lookup<plat::InternetOpenUrlWFn>(stream, "InternetOpenUrlW");
    if (closeHandle == nullptr || openUrl == nullptr || stream->url == nullptr) {
        return false;
    }
    closeHandle(stream->url);
    stream->url = openUrl(stream->internet, stream->name, nullptr, 0, 0, 0);
    stream->readPosition = 0;
    return stream->url != nullptr;
}

// A target behind the position: re-open and read forward. A stream that cannot be re-opened
// fails the seek, even to 0, since nothing can be read from it any more.
int32_t MoveBack(IoStream* stream, uint8_t* chunk, int64_t target) {
    if (!ReopenURL(stream)) {
        return kUrlFailure;
    }
    if (target > 0) {
        Skip(stream, chunk, target);
    }
    return stream->readPosition;
}

// Moves to an absolute target; the result is the position reached, short of the target when
// the resource ends before it.
int32_t MoveTo(IoStream* stream, uint8_t* chunk, int64_t target) {
    // A target before the start fails, as a file seek there does, and nothing moves.
    if (target < 0) {
        return kUrlFailure;
    }
    if (target < stream->readPosition) {
        return MoveBack(stream, chunk, target);
    }
    while (stream->readPosition < target) {
        const int64_t left = target - stream->readPosition;
        if (ReadChunk(stream, chunk, left < kSeekChunk ? static_cast<int32_t>(left) : kSeekChunk) <=
            0) {
            break;
        }
    }
    return stream->readPosition;
}

// Positioning of "ftp:" streams by reading: the caller's whence, not the mapped method. Every
// read goes into one fixed chunk whose contents are discarded.
int32_t EmulatedSeek(IoStream* stream, int32_t offset, int32_t whence) {
    uint8_t chunk[kSeekChunk];
    if (whence == VEK_SEEK_END) {
        if (stream->knownLength == 0) {
            while (ReadChunk(stream, chunk, kSeekChunk) == kSeekChunk) {
            }
            stream->knownLength = stream->readPosition;
            if (offset >= 0) {
                return stream->readPosition; // a position after the end is never reached
            }
            const int64_t target = int64_t{stream->knownLength} + offset;
            return target < 0 ? kUrlFailure : MoveBack(stream, chunk, target);
        }
        return MoveTo(stream, chunk, int64_t{stream->knownLength} + offset);
    }
    if (whence == VEK_SEEK_CUR) {
        if (offset == 0) {
            return stream->readPosition;
        }
        if (offset > 0) {
            Skip(stream, chunk, offset);
            return stream->readPosition;
        }
        const int64_t target = int64_t{stream->readPosition} + offset;
        return target < 0 ? kUrlFailure : MoveBack(stream, chunk, target);
    }
    return MoveTo(stream, chunk, offset);
}

} // namespace

IoHandle UrlOpenOrLocal(IoStream* stream, const VekWChar* name, const VekWChar* base) {
    const VekWChar* baseText = base != nullptr ? base : kNoText;
    if (g_wininetUnavailable.load(std::memory_order_acquire) == 0 &&
        (baseText[0] != 0 || HasUrlPrefix(name))) {
        LoadUrlLibrary(stream);
    }
    VekWChar resolved[kResolvedUnits]; // zero-filled by Resolve, read only when it succeeded
    // The resolved URL is never used as a local path: the local branch gets the name as passed.
    if (!Resolve(stream, baseText, name, resolved) || !OpenThroughCache(stream, resolved)) {
        return FileOpenExisting(stream, name);
    }
    if (IoHasPrefixNoCase(resolved, "ftp:")) {
        stream->seekByReading = 1;
        stream->readPosition = 0;
        stream->knownLength = 0;
    }
    IoStreamSetName(stream, resolved); // fits: Resolve takes no longer URL
    const IoHandle handle = IoHandleIssue(stream);
    if (handle <= 0) {
        IoStreamRelease(stream);
    }
    return handle;
}

int32_t UrlStreamRead(IoStream* stream, void* buffer, int32_t count) {
    if (stream->readFn == nullptr && stream->wininet != nullptr) {
        stream->readFn = plat::InternetLibrarySymbol(stream->wininet, "InternetReadFile");
    }
    if (stream->readFn == nullptr) {
        return kUrlFailure;
    }
    uint32_t done = 0;
    auto readFile = reinterpret_cast<plat::InternetReadFileFn>(stream->readFn);
    if (readFile(stream->url, buffer, static_cast<uint32_t>(count), &done) == 0) {
        return kUrlFailure;
    }
    if (stream->seekByReading == 1) {
        stream->readPosition += static_cast<int32_t>(done);
    }
    return static_cast<int32_t>(done);
}

// Whatever access the open asked for: URL streams are read-only.
int32_t UrlStreamWrite(IoStream*) {
    return ERR_ACCESS_DENIED;
}

int32_t UrlStreamSeek(IoStream* stream, int32_t offset, int32_t whence) {
    if (stream->seekByReading == 1) {
        return EmulatedSeek(stream, offset, whence);
    }
    const uint32_t method = whence == VEK_SEEK_CUR   ? plat::kFileCurrent
                            : whence == VEK_SEEK_END ? plat::kFileEnd
                                                     : plat::kFileBegin;
    if (stream->setPointerFn == nullptr && stream->wininet != nullptr) {
        stream->setPointerFn =
            plat::InternetLibrarySymbol(stream->wininet, "InternetSetFilePointer");
    }
    if (stream->setPointerFn == nullptr) {
        return kUrlFailure;
    }
    auto setPointer = reinterpret_cast<plat::InternetSetFilePointerFn>(stream->setPointerFn);
    const uint32_t position = setPointer(stream->url, offset, nullptr, method, 0);
    return position == plat::kInvalidSetFilePointer ? kUrlFailure : static_cast<int32_t>(position);
}

int32_t UrlStreamClose(IoStream* stream) {
    IoStreamRelease(stream);
    return VEK_OK;
}

void UrlStreamRelease(IoStream* stream) {
    if (stream->wininet == nullptr) {
        return;
    }
    if (stream->internet != nullptr) {
        if (auto closeHandle = Lookup<plat::InternetCloseHandleFn>(stream, "InternetCloseHandle")) {
            if (stream->url != nullptr) {
                closeHandle(stream->url);
            }
            closeHandle(stream->internet);
        }
    }
    plat::InternetLibraryRelease(stream->wininet);
    stream->wininet = nullptr;
    stream->internet = nullptr;
    stream->url = nullptr;
}
