// file_buffer.cpp - reads, writes and positions of POSIX files with the Win32 results the driver
// relies on: a disk file goes through its record's buffer (file_cache.h), for which this file
// supplies positional system calls; anything else is read, written and positioned straight
// through its descriptor. Only generic POSIX code.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "file_record.h"
#include "platform_internal.h"
#include "posix_internal.h"

namespace plat {
namespace {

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
    *done = 0;
    if (detail::WriteFaultRefuses(&count)) {
        return false;
    }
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

} // namespace

bool detail::SystemReadAt(FileRecord* record, int64_t offset, void* bytes, uint32_t count,
                          uint32_t wanted, uint32_t* done) {
    return ReadDescriptor(record->fd, offset, static_cast<char*>(bytes), count, wanted, done);
}

bool detail::SystemWriteAt(FileRecord* record, int64_t offset, const void* bytes, uint32_t count,
                           uint32_t* done) {
    return WriteDescriptor(record->fd, offset, static_cast<const char*>(bytes), count, done);
}

bool detail::SystemSize(FileRecord* record, int64_t* size) {
    // A buffered file reads and writes at positions of its own, never where the descriptor
    // stands: its end is asked for by the cheaper call, which moves the descriptor there.
    if (record->buffered) {
        const off_t end = lseek(record->fd, 0, SEEK_END);
        if (end < 0) {
            posix::SetLastErrorFromErrno();
            return false;
        }
        *size = end;
        return true;
    }
    struct stat info;
    if (fstat(record->fd, &info) != 0) {
        posix::SetLastErrorFromErrno();
        return false;
    }
    *size = info.st_size;
    return true;
}

static_assert(offsetof(FileRecord, cache) == 0, "the inline FileRead finds the cache first");

// A missing file or result, a refused read, and files that are not buffered.
bool detail::FileReadOther(File file, void* buffer, uint32_t count, uint32_t* done) {
    uint32_t ignored = 0;
    uint32_t* out = done != nullptr ? done : &ignored;
    *out = 0;
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    if ((file->access & kGenericRead) == 0) {
        SetLastErrorCode(err::kAccessDenied);
        return false;
    }
    if (file->buffered) {
        return detail::CacheRead(&file->cache, buffer, count, out);
    }
    return ReadDescriptor(file->fd, -1, static_cast<char*>(buffer), count, count, out);
}

bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    bool ok;
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        ok = false;
    } else if ((file->access & kGenericWrite) == 0) {
        SetLastErrorCode(err::kAccessDenied);
        ok = false;
    } else if (file->buffered) {
        ok = detail::CacheWrite(&file->cache, buffer, count, &total);
    } else {
        ok = WriteDescriptor(file->fd, -1, static_cast<const char*>(buffer), count, &total);
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

bool FileFlush(File file) {
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    return !file->buffered || detail::CacheFlushOwn(&file->cache);
}

void FileDropHeld(File file, int64_t from) {
    if (file != nullptr && file->buffered) {
        detail::CacheDropHeld(&file->cache, from);
    }
}

bool FileHoldsWrites(File file) {
    return file != nullptr && file->buffered && detail::CacheHolds(&file->node->shared);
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
        const off_t current = file->buffered ? file->cache.position : lseek(file->fd, 0, SEEK_CUR);
        if (current < 0) {
            posix::SetLastErrorFromErrno();
            return kInvalidSetFilePointer;
        }
        base = current;
        break;
    }
    case kFileEnd: {
        // Bytes held back count as the file's.
        const bool known = file->buffered ? detail::CacheEnd(&file->cache, &base)
                                          : detail::SystemSize(file, &base);
        if (!known) {
            return kInvalidSetFilePointer;
        }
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
        file->cache.position = position; // the buffer stays: a later read may land in it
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
