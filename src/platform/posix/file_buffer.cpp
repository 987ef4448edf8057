// file_buffer.cpp - reads, writes and positions of POSIX files with the Win32 results the driver
// relies on: a disk file keeps its own position and a read window of the file (see platform.h),
// anything else is read, written and positioned straight through its descriptor; only generic
// POSIX code.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "file_record.h"
#include "posix_internal.h"

namespace plat {
namespace {

constexpr int64_t kWindowAlignment = 4096;

// Reads into bytes, up to count, until at least `wanted` bytes came or the file ended; at
// `offset` when it is not negative, else where the descriptor stands. False on an error (last
// error set); *done gets the bytes read either way.
bool ReadDescriptor(int fd, int64_t offset, char* bytes, uint32_t count, uint32_t wanted,
                    uint32_t* done) {
    uint32_t total = 0;
    bool ok = true;
    while (total < wanted) {
        const ssize_t moved = offset >= 0 ? pread(fd, bytes + total, count - total,
                                                  static_cast<off_t>(offset + total))
                                          : read(fd, bytes + total, count - total);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            posix::SetLastErrorFromErrno();
            ok = false;
            break;
        }
        if (moved == 0) {
            break; // the end of the file
        }
        total += static_cast<uint32_t>(moved);
    }
    *done = total;
    return ok;
}

// Writes count bytes, at `offset` when it is not negative; a disk that fills up part way makes
// the bytes written the result. False on an error (last error set).
bool WriteDescriptor(int fd, int64_t offset, const char* bytes, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    bool ok = true;
    while (total < count) {
        const ssize_t moved = offset >= 0 ? pwrite(fd, bytes + total, count - total,
                                                   static_cast<off_t>(offset + total))
                                          : write(fd, bytes + total, count - total);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        const bool diskFull = moved == 0 || (moved < 0 && (errno == ENOSPC || errno == EDQUOT));
        if (diskFull && total > 0) {
            break;
        }
        if (moved <= 0) {
            if (moved == 0) {
                SetLastErrorCode(err::kDiskFull);
            } else {
                posix::SetLastErrorFromErrno();
            }
            ok = false;
            break;
        }
        total += static_cast<uint32_t>(moved);
    }
    *done = total;
    return ok;
}

// True while the window holds the file's bytes: no write through any record of the file since
// it was filled.
bool WindowCurrent(const FileRecord* file) {
    return file->filled > 0 &&
           file->node->writes.load(std::memory_order_acquire) == file->writesSeen;
}

// Copies what the window holds at the caller's position, up to count; the bytes copied.
uint32_t FromWindow(FileRecord* file, char* bytes, uint32_t count) {
    if (!WindowCurrent(file)) {
        file->filled = 0;
        return 0;
    }
    const int64_t end = file->start + file->filled;
    if (file->position < file->start || file->position >= end) {
        return 0;
    }
    const auto at = static_cast<uint32_t>(file->position - file->start);
    const uint32_t n = std::min(count, file->filled - at);
    if (n == 1) {
        *bytes = file->bytes[at]; // the layout's one-byte reads
    } else {
        std::memcpy(bytes, file->bytes + at, n);
    }
    return n;
}

// A window starts where the file's memory page around the position begins, when the window
// still holds the bytes asked for from there: the system then copies between equally aligned
// addresses, which runs several times faster. The bytes of the window before the position.
uint32_t WindowSkip(int64_t position, uint32_t wanted) {
    const auto skip = static_cast<uint32_t>(position % kWindowAlignment);
    return skip + wanted <= kFileReadBufferBytes ? skip : 0;
}

bool BufferedRead(FileRecord* file, char* bytes, uint32_t count, uint32_t* done) {
    uint32_t total = FromWindow(file, bytes, count);
    file->position += total;
    const uint32_t rest = count - total;
    bool ok = true;
    uint32_t moved = 0;
    if (rest >= kFileReadBufferBytes) {
        ok = ReadDescriptor(file->fd, file->position, bytes + total, rest, rest, &moved);
        total += moved;
        file->position += moved;
    } else if (rest > 0) {
        // A new window around the caller's position, from where the file's page begins. The
        // count is taken before reading, so that a write racing with the read leaves a window
        // that is already out of date.
        const uint32_t writes = file->node->writes.load(std::memory_order_acquire);
        const uint32_t skip = WindowSkip(file->position, rest);
        file->filled = 0;
        ok = ReadDescriptor(file->fd, file->position - skip, file->bytes, kFileReadBufferBytes,
                            skip + rest, &moved);
        if (ok) {
            file->start = file->position - skip;
            file->filled = moved;
            file->writesSeen = writes;
            moved = moved > skip ? std::min(rest, moved - skip) : 0;
            std::memcpy(bytes + total, file->bytes + skip, moved);
        } else {
            // Reading ahead never fails a read that asking for the bytes alone would serve.
            ok = ReadDescriptor(file->fd, file->position, bytes + total, rest, rest, &moved);
        }
        total += moved;
        file->position += moved;
    }
    *done = total;
    return ok;
}

} // namespace

bool FileRead(File file, void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    if ((file->access & kGenericRead) == 0) {
        SetLastErrorCode(err::kAccessDenied);
        return false;
    }
    auto* bytes = static_cast<char*>(buffer);
    uint32_t total = 0;
    const bool ok = file->buffered ? BufferedRead(file, bytes, count, &total)
                                   : ReadDescriptor(file->fd, -1, bytes, count, count, &total);
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    if ((file->access & kGenericWrite) == 0) {
        SetLastErrorCode(err::kAccessDenied);
        return false;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    uint32_t total = 0;
    bool ok;
    if (file->buffered) {
        ok = WriteDescriptor(file->fd, file->position, bytes, count, &total);
        file->position += total;
        if (total > 0) {
            // After the bytes are in the file: every window of the file, this one included, is
            // refilled before it serves another read.
            file->node->writes.fetch_add(1, std::memory_order_release);
        }
    } else {
        ok = WriteDescriptor(file->fd, -1, bytes, count, &total);
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

uint32_t FileSetPointer(File file, int32_t low, int32_t* high, uint32_t method) {
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return kInvalidSetFilePointer;
    }
    const int64_t distance =
        high != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                   static_cast<uint32_t>(low))
            : static_cast<int64_t>(low);
    int64_t base;
    switch (method) {
    case kFileBegin:
        base = 0;
        break;
    case kFileCurrent: {
        const off_t current = file->buffered ? file->position : lseek(file->fd, 0, SEEK_CUR);
        if (current < 0) {
            posix::SetLastErrorFromErrno();
            return kInvalidSetFilePointer;
        }
        base = current;
        break;
    }
    case kFileEnd: {
        struct stat info;
        if (fstat(file->fd, &info) != 0) {
            posix::SetLastErrorFromErrno();
            return kInvalidSetFilePointer;
        }
        base = info.st_size;
        break;
    }
    default:
        SetLastErrorCode(err::kInvalidParameter);
        return kInvalidSetFilePointer;
    }
    // The pointer does not move on any failure.
    if (distance > 0 && base > INT64_MAX - distance) {
        SetLastErrorCode(err::kInvalidParameter);
        return kInvalidSetFilePointer;
    }
    const int64_t position = base + distance;
    if (position < 0) {
        SetLastErrorCode(err::kNegativeSeek);
        return kInvalidSetFilePointer;
    }
    // Without a high word the new position must fit in the low one.
    if (high == nullptr && position > static_cast<int64_t>(UINT32_MAX)) {
        SetLastErrorCode(err::kInvalidParameter);
        return kInvalidSetFilePointer;
    }
    if (file->buffered) {
        file->position = position; // the window stays: a later read may land in it
    } else if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        posix::SetLastErrorFromErrno();
        return kInvalidSetFilePointer;
    }
    if (high != nullptr) {
        *high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
    }
    const auto result = static_cast<uint32_t>(position);
    // A position whose low word is the failure value is told from a failure by last error 0.
    if (result == kInvalidSetFilePointer) {
        SetLastErrorCode(err::kSuccess);
    }
    return result;
}

} // namespace plat
