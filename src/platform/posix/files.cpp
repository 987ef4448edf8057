// files.cpp - files of the POSIX platform layer with the Win32 rules the driver relies on:
// access of the handle, creation dispositions, share modes and the read-only attribute, and the
// file's read buffer; only generic POSIX code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform_internal.h"
#include "posix_internal.h"

static_assert(sizeof(off_t) >= 8, "file positions need 64 bits");

namespace plat {

struct FileRecord {
    int fd;
    uint32_t access; // kGenericRead / kGenericWrite as asked: what the handle may do
    uint32_t share;  // kShareRead / kShareWrite: what it lets the other opens do
    dev_t device;
    ino_t inode;
    FileRecord* next; // in the list of open files
    FileRecord* previous;
    // Read ahead of the caller: buffer[cursor, filled) is not handed out yet, and the
    // descriptor's offset stands just past it. Empty (both 0) after a seek or a write.
    uint32_t cursor;
    uint32_t filled;
    char buffer[kFileReadBufferBytes];
};

namespace {

constexpr uint32_t kShareDelete = 0x4;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Share modes hold among the files opened through this layer in this process: each open is
// listed here with its access and share mode, found by device and inode. Opens made by other
// processes, or by other means in this one, are not seen: POSIX has no share modes to ask.
// FILE_SHARE_DELETE is accepted but never lets an open file be deleted.
std::mutex gOpenFilesLock;
FileRecord* gOpenFiles = nullptr;

// Whether a share mode lets another open have this access.
bool ShareAllows(uint32_t share, uint32_t access) {
    return ((access & kGenericRead) == 0 || (share & kShareRead) != 0) &&
           ((access & kGenericWrite) == 0 || (share & kShareWrite) != 0);
}

// With gOpenFilesLock held: a new open with this access and share mode is refused by, or
// refuses, an open of the same file.
bool SharingConflict(const struct stat& info, uint32_t access, uint32_t share) {
    for (const FileRecord* open = gOpenFiles; open != nullptr; open = open->next) {
        if (open->device == info.st_dev && open->inode == info.st_ino &&
            (!ShareAllows(open->share, access) || !ShareAllows(share, open->access))) {
            return true;
        }
    }
    return false;
}

// With gOpenFilesLock held.
bool IsOpen(const struct stat& info) {
    for (const FileRecord* open = gOpenFiles; open != nullptr; open = open->next) {
        if (open->device == info.st_dev && open->inode == info.st_ino) {
            return true;
        }
    }
    return false;
}

// With gOpenFilesLock held.
void Register(FileRecord* record) {
    record->previous = nullptr;
    record->next = gOpenFiles;
    if (gOpenFiles != nullptr) {
        gOpenFiles->previous = record;
    }
    gOpenFiles = record;
}

// With gOpenFilesLock held.
void Unregister(FileRecord* record) {
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        gOpenFiles = record->next;
    }
    if (record->next != nullptr) {
        record->next->previous = record->previous;
    }
}

// The read-only attribute is a mode without any write bit.
bool IsReadOnly(const struct stat& info) {
    return (info.st_mode & kWriteBits) == 0;
}

// Sets the last error for a failed call on path. POSIX says ENOENT both for a missing file and
// a missing directory on the way; Windows tells them apart (2 and 3) by the parent directory.
void FailFromErrno(std::string* path) {
    const int error = errno;
    if (error != ENOENT) {
        SetLastErrorCode(posix::Win32ErrorFromErrno(error));
        return;
    }
    const size_t slash = path->find_last_of('/');
    struct stat parent;
    bool parentIsDirectory;
    if (slash == std::string::npos) {
        parentIsDirectory = true; // the current directory
    } else if (slash == 0) {
        parentIsDirectory = stat("/", &parent) == 0 && S_ISDIR(parent.st_mode);
    } else {
        (*path)[slash] = '\0';
        parentIsDirectory = stat(path->c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
        (*path)[slash] = '/';
    }
    SetLastErrorCode(parentIsDirectory ? err::kFileNotFound : err::kPathNotFound);
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the file as the disposition says; *created tells whether this call made it. Creating
// exclusively first tells a new file, which its creator may write whatever its attributes,
// from an existing one.
int OpenForDisposition(const std::string& path, int flags, mode_t mode, uint32_t disposition,
                       bool* created) {
    *created = false;
    if (disposition == kOpenExisting) {
        return OpenRetrying(path, flags, 0);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST || disposition == kCreateNew) {
            return -1;
        }
        fd = OpenRetrying(path, flags, 0);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        // Removed between the two calls (or a dangling link): once more.
    }
    return -1;
}

// Closes a descriptor this layer is giving up, keeping the last error already set.
void Discard(int fd) {
    const uint32_t error = LastError();
    close(fd);
    SetLastErrorCode(error);
}

uint32_t Unread(const FileRecord* file) {
    return file->filled - file->cursor;
}

// Reads into bytes, up to count, until at least `wanted` bytes came or the file ended. False on
// an error (last error set); *done gets the bytes read either way.
bool ReadDescriptor(int fd, char* bytes, uint32_t count, uint32_t wanted, uint32_t* done) {
    uint32_t total = 0;
    bool ok = true;
    while (total < wanted) {
        const ssize_t moved = read(fd, bytes + total, count - total);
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

} // namespace

File FileCreate(const VekWChar* name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes) {
    std::string path;
    if (!posix::NameToPath(name, &path)) {
        return nullptr;
    }
    // Only the access rights and dispositions that the driver uses are known here.
    if ((access & ~(kGenericRead | kGenericWrite)) != 0 ||
        (share & ~(kShareRead | kShareWrite | kShareDelete)) != 0 ||
        (disposition != kCreateNew && disposition != kCreateAlways &&
         disposition != kOpenExisting)) {
        SetLastErrorCode(err::kInvalidParameter);
        return nullptr;
    }
    // Overwriting needs a writable descriptor, whatever the handle may do afterwards; the
    // handle's own access is checked by FileRead and FileWrite.
    const bool readable = (access & kGenericRead) != 0;
    const bool writable = (access & kGenericWrite) != 0 || disposition == kCreateAlways;
    const int flags =
        O_CLOEXEC | (readable && writable ? O_RDWR : (writable ? O_WRONLY : O_RDONLY));
    // Hidden and system attributes have no POSIX meaning and are ignored, as are the
    // FILE_FLAG_ bits.
    const mode_t mode = (attributes & kAttrReadOnly) != 0 ? 0444 : 0666;

    bool created = false;
    const int fd = OpenForDisposition(path, flags, mode, disposition, &created);
    if (fd < 0) {
        FailFromErrno(&path);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        FailFromErrno(&path);
        Discard(fd);
        return nullptr;
    }
    // Windows opens no directory as a file; a read-only file refuses writing and overwriting,
    // even to root, whom the kernel lets through.
    if (S_ISDIR(info.st_mode) || (!created && writable && IsReadOnly(info))) {
        SetLastErrorCode(err::kAccessDenied);
        Discard(fd);
        return nullptr;
    }
    // Not value-initialised: the read buffer is only ever read where a read has filled it.
    auto* record = new (std::nothrow) FileRecord;
    if (record == nullptr) {
        SetLastErrorCode(err::kNotEnoughMemory);
        Discard(fd);
        if (created) {
            unlink(path.c_str());
        }
        return nullptr;
    }
    record->fd = fd;
    record->access = access;
    record->share = share;
    record->device = info.st_dev;
    record->inode = info.st_ino;
    record->next = nullptr;
    record->previous = nullptr;
    record->cursor = 0;
    record->filled = 0;
    // Overwriting counts as writing for the share modes of the other opens, as on Windows; the
    // share modes are checked before anything is truncated.
    const bool overwrites = disposition == kCreateAlways && !created;
    {
        std::lock_guard<std::mutex> lock(gOpenFilesLock);
        if (SharingConflict(info, access | (overwrites ? kGenericWrite : 0), share)) {
            SetLastErrorCode(err::kSharingViolation);
            Discard(fd);
            delete record;
            return nullptr;
        }
        Register(record);
    }
    if (overwrites && ftruncate(fd, 0) != 0) {
        FailFromErrno(&path);
        FileClose(record);
        return nullptr;
    }
    // As CreateFileW: success says whether an existing file was overwritten.
    SetLastErrorCode(overwrites ? posix::kErrorAlreadyExists : err::kSuccess);
    return record;
}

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
    uint32_t total = std::min(count, Unread(file));
    if (total > 0) {
        std::memcpy(bytes, file->buffer + file->cursor, total);
        file->cursor += total;
    }
    const uint32_t rest = count - total;
    bool ok = true;
    uint32_t moved = 0;
    if (rest >= kFileReadBufferBytes) {
        ok = ReadDescriptor(file->fd, bytes + total, rest, rest, &moved);
        total += moved;
    } else if (rest > 0) {
        // The buffer is empty here: refill it and hand out the front of it.
        ok = ReadDescriptor(file->fd, file->buffer, kFileReadBufferBytes, rest, &moved);
        const uint32_t taken = std::min(rest, moved);
        std::memcpy(bytes + total, file->buffer, taken);
        file->cursor = taken;
        file->filled = moved;
        total += taken;
    }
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
    // The write goes where the caller stands, before the bytes read ahead, and what is buffered
    // is dropped so that the next read sees what was written.
    if (Unread(file) > 0 && lseek(file->fd, -static_cast<off_t>(Unread(file)), SEEK_CUR) < 0) {
        posix::SetLastErrorFromErrno();
        return false;
    }
    file->cursor = 0;
    file->filled = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    uint32_t total = 0;
    bool ok = true;
    while (total < count) {
        const ssize_t moved = write(file->fd, bytes + total, count - total);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        // A disk that fills up part way: the bytes written are the result.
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
        const off_t current = lseek(file->fd, 0, SEEK_CUR);
        if (current < 0) {
            posix::SetLastErrorFromErrno();
            return kInvalidSetFilePointer;
        }
        base = current - Unread(file); // the caller stands before the bytes read ahead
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
    if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        posix::SetLastErrorFromErrno();
        return kInvalidSetFilePointer;
    }
    file->cursor = 0;
    file->filled = 0;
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

bool FileClose(File file) {
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(gOpenFilesLock);
        Unregister(file);
    }
    // The descriptor is gone even when close reports an error, so the record goes too.
    int result = close(file->fd);
    if (result != 0) {
        posix::SetLastErrorFromErrno();
    } else if (detail::ShouldFailFileClose()) {
        SetLastErrorCode(err::kInvalidHandle);
        result = -1;
    }
    delete file;
    return result == 0;
}

bool FileDelete(const VekWChar* name) {
    std::string path;
    if (!posix::NameToPath(name, &path)) {
        return false;
    }
    // Held up to the unlink, so that no open through this layer comes in between.
    std::lock_guard<std::mutex> lock(gOpenFilesLock);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        FailFromErrno(&path);
        return false;
    }
    // Deleting a symbolic link deletes the link, whatever it points to.
    if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && IsReadOnly(info))) {
        SetLastErrorCode(err::kAccessDenied);
        return false;
    }
    if (IsOpen(info)) {
        SetLastErrorCode(err::kSharingViolation);
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        FailFromErrno(&path);
        return false;
    }
    return true;
}

} // namespace plat
