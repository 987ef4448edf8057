// files.cpp - opening, closing and deleting files in the POSIX platform layer with the Win32
// rules the driver relies on: access of the handle, creation dispositions, share modes and the
// read-only attribute, and the registry of open files that share modes and buffers are kept
// by. Reads, writes and positions live in file_buffer.cpp; only generic POSIX code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "file_record.h"
#include "file_registry.h"
#include "platform_internal.h"
#include "posix_internal.h"

static_assert(sizeof(off_t) >= 8, "file positions need 64 bits");

namespace plat {

namespace {

constexpr uint32_t kShareDelete = 0x4;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

using posix::FileNode;

// Share modes hold among the files opened through this layer in this process: each open is
// listed under its file's node with its access and share mode, the nodes found by device and
// inode. Opens made by other processes, or by other means in this one, are not seen: POSIX has
// no share modes to ask. FILE_SHARE_DELETE is accepted but never lets an open file be deleted.
// Opening and closing take the lock of the file's shard of the registry, so that opens and
// closes of different files seldom wait for each other (nor for a thread that holds the lock
// and lost its processor); reads, writes and seeks never take one.
struct alignas(64) RegistryShard {
    Lock lock;
    FileNode* files; // the nodes of the shard's open files
};

constexpr int kRegistryShardBits = 4;
RegistryShard gRegistry[1u << kRegistryShardBits]{};

RegistryShard& ShardOf(dev_t device, ino_t inode) {
    const uint64_t key = (static_cast<uint64_t>(inode) ^ (static_cast<uint64_t>(device) << 40)) *
                         0x9E3779B97F4A7C15ull;
    return gRegistry[key >> (64 - kRegistryShardBits)];
}

// Whether a share mode lets another open have this access.
bool ShareAllows(uint32_t share, uint32_t access) {
    return ((access & kGenericRead) == 0 || (share & kShareRead) != 0) &&
           ((access & kGenericWrite) == 0 || (share & kShareWrite) != 0);
}

// With the shard's lock held: the node of the file, or null when nothing is open on it.
FileNode* NodeOf(const RegistryShard& shard, const struct stat& info) {
    for (FileNode* node = shard.files; node != nullptr; node = node->next) {
        if (node->device == info.st_dev && node->inode == info.st_ino) {
            return node;
        }
    }
    return nullptr;
}

// With the file's shard locked: a new open with this access and share mode is refused by, or
// refuses, an open of the same file.
bool SharingConflict(const FileNode* node, uint32_t access, uint32_t share) {
    for (const FileRecord* open = node != nullptr ? node->records : nullptr; open != nullptr;
         open = open->next) {
        if (!ShareAllows(open->share, access) || !ShareAllows(share, open->access)) {
            return true;
        }
    }
    return false;
}

using posix::tSpares;

// Memory for a record or a node: the thread's spare if it has one.
void* TakeSpare(void** spare, size_t bytes) {
    void* memory = *spare;
    *spare = nullptr;
    return memory != nullptr ? memory : ::operator new(bytes, std::nothrow);
}

// Keeps the memory as the thread's spare, or frees it.
void KeepSpare(void** spare, void* memory) {
    if (*spare == nullptr && posix::MayKeepSpare()) {
        *spare = memory;
    } else {
        ::operator delete(memory);
    }
}

// With the shard's lock held.
void Register(RegistryShard& shard, FileRecord* record, FileNode* node) {
    detail::RegistryAdd(&shard.files, record, node);
}

// With the shard's lock held: the record's node when it went with the record.
FileNode* Unregister(RegistryShard& shard, FileRecord* record) {
    return detail::RegistryRemove(&shard.files, record);
}

// The read-only attribute is a mode without any write bit.
bool IsReadOnly(const struct stat& info) {
    return (info.st_mode & kWriteBits) == 0;
}

// Sets the last error for a failed call on path. POSIX says ENOENT both for a missing file and
// a missing directory on the way; Windows tells them apart (2 and 3) by the parent directory.
void FailFromErrno(posix::SystemPath* path) {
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

int OpenRetrying(const posix::SystemPath& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the file as the disposition says; *created tells whether this call made it. Creating
// exclusively first tells a new file, which its creator may write whatever its attributes,
// from an existing one.
int OpenForDisposition(const posix::SystemPath& path, int flags, mode_t mode, uint32_t disposition,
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

} // namespace

namespace {

// Whether the access rights, share mode and disposition are among those the driver uses, the
// only ones known here; false sets the last error.
bool KnownRequest(uint32_t access, uint32_t share, uint32_t disposition) {
    if ((access & ~(kGenericRead | kGenericWrite)) != 0 ||
        (share & ~(kShareRead | kShareWrite | kShareDelete)) != 0 ||
        (disposition != kCreateNew && disposition != kCreateAlways &&
         disposition != kOpenExisting)) {
        SetLastErrorCode(err::kInvalidParameter);
        return false;
    }
    return true;
}

// Overwriting needs a writable descriptor, whatever the handle may do afterwards; the handle's
// own access is checked by FileRead and FileWrite.
bool NeedsWritable(uint32_t access, uint32_t disposition) {
    return (access & kGenericWrite) != 0 || disposition == kCreateAlways;
}

// The record of a descriptor just opened on path (whose fstat is `info`) for an open with this
// access, share mode and disposition: checked against the file's other opens and registered,
// or closed with the last error set (a file this open created is removed again).
File AdoptDescriptor(posix::SystemPath& path, int fd, const struct stat& info, uint32_t access,
                     uint32_t share, uint32_t disposition, bool created) {
    const bool writable = NeedsWritable(access, disposition);
    // Windows opens no directory as a file; a read-only file refuses writing and overwriting,
    // even to root, whom the kernel lets through.
    if (S_ISDIR(info.st_mode) || (!created && writable && IsReadOnly(info))) {
        SetLastErrorCode(err::kAccessDenied);
        Discard(fd);
        return nullptr;
    }
    // Overwriting counts as writing for the share modes of the other opens, as on Windows; the
    // share modes are checked before anything is truncated.
    const bool overwrites = disposition == kCreateAlways && !created;
    void* recordMemory = TakeSpare(&tSpares.record, sizeof(FileRecord));
    void* nodeMemory = TakeSpare(&tSpares.node, sizeof(FileNode));
    if (recordMemory == nullptr || nodeMemory == nullptr) {
        KeepSpare(&tSpares.record, recordMemory);
        KeepSpare(&tSpares.node, nodeMemory);
        SetLastErrorCode(err::kNotEnoughMemory);
        Discard(fd);
        if (created) {
            unlink(path.c_str());
        }
        return nullptr;
    }
    // Default-initialised: the buffer is only ever read where a read or write has filled it.
    FileRecord* record = new (recordMemory) FileRecord;
    record->fd = fd;
    record->access = access;
    record->share = share;
    // Only a regular file has positions of its own to read ahead of; pipes and devices are
    // read exactly as asked.
    record->buffered = S_ISREG(info.st_mode);
    record->node = nullptr;
    record->next = nullptr;
    record->previous = nullptr;
    {
        RegistryShard& shard = ShardOf(info.st_dev, info.st_ino);
        LockHeld held(&shard.lock);
        FileNode* node = NodeOf(shard, info);
        if (SharingConflict(node, access | (overwrites ? kGenericWrite : 0), share)) {
            SetLastErrorCode(err::kSharingViolation);
            Discard(fd);
            record->~FileRecord();
            KeepSpare(&tSpares.record, recordMemory);
            KeepSpare(&tSpares.node, nodeMemory);
            return nullptr;
        }
        if (node == nullptr) {
            node =
                new (nodeMemory) FileNode{info.st_dev, info.st_ino, nullptr, nullptr, nullptr, {}};
            nodeMemory = nullptr;
        }
        Register(shard, record, node);
    }
    KeepSpare(&tSpares.node, nodeMemory); // the file had a node already
    detail::CacheStart(&record->cache, record, &record->node->shared,
                       record->buffered && (access & kGenericRead) != 0);
    // Only a regular file has bytes to cut: a device or a pipe replaced is as new as it gets
    // (an empty device is already "new"), and ftruncate refuses them.
    if (overwrites && S_ISREG(info.st_mode)) {
        // Under the buffers' lock, so that no bytes another open holds back reach the file
        // between the cut and their being dropped with the bytes they would have become.
        int cutError = 0;
        {
            LockHeld held(&record->node->shared.lock);
            if (ftruncate(fd, 0) == 0) {
                detail::CacheTruncatedLocked(&record->node->shared);
            } else {
                cutError = errno;
            }
        }
        if (cutError != 0) {
            errno = cutError;
            FailFromErrno(&path);
            FileClose(record);
            return nullptr;
        }
    }
    // As CreateFileW: success says whether an existing file was overwritten.
    SetLastErrorCode(overwrites ? posix::kErrorAlreadyExists : err::kSuccess);
    return record;
}

// FileCreate of a name already made a path.
File CreateAtPath(posix::SystemPath& path, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t attributes) {
    if (!KnownRequest(access, share, disposition)) {
        return nullptr;
    }
    const bool readable = (access & kGenericRead) != 0;
    const bool writable = NeedsWritable(access, disposition);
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
    return AdoptDescriptor(path, fd, info, access, share, disposition, created);
}

} // namespace

File FileCreate(const VekWChar* name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes) {
    posix::SystemPath path;
    if (!posix::NameToPath(name, &path)) {
        return nullptr;
    }
    return CreateAtPath(path, access, share, disposition, attributes);
}

bool FileClose(File file, bool* heldLost) {
    if (heldLost != nullptr) {
        *heldLost = false;
    }
    if (file == nullptr) {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    // Held bytes go while the descriptor is still there; a failure to hand them on comes first.
    const bool flushed = !file->buffered || detail::CacheClose(&file->cache);
    const uint32_t flushError = LastError();
    FileNode* gone;
    {
        RegistryShard& shard = ShardOf(file->node->device, file->node->inode);
        LockHeld held(&shard.lock);
        gone = Unregister(shard, file);
    }
    if (gone != nullptr) {
        gone->~FileNode();
        KeepSpare(&tSpares.node, gone);
    }
    // The descriptor is gone even when close reports an error, so the record goes too: kept
    // as the thread's spare, or freed.
    const int fd = file->fd;
    file->~FileRecord();
    KeepSpare(&tSpares.record, file);
    int result = close(fd);
    if (result != 0) {
        posix::SetLastErrorFromErrno();
    } else if (detail::ShouldFailFileClose()) {
        SetLastErrorCode(err::kInvalidHandle);
        result = -1;
    }
    if (!flushed) {
        SetLastErrorCode(flushError);
        if (heldLost != nullptr) {
            *heldLost = true;
        }
    }
    return flushed && result == 0;
}

namespace {

// Whether a path is a disk file's: false for a pipe, a device or a socket.
bool PathIsDiskFile(const posix::SystemPath& path) {
    const uint32_t error = LastError();
    struct stat info;
    const bool other =
        stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) ||
                                           S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode));
    SetLastErrorCode(error);
    return !other;
}

// The read-first open with the name asked what it is before it is opened: a pipe or a device
// opens once, with `access`; anything else with read access.
File OpenAsPathSays(posix::SystemPath& path, uint32_t access, uint32_t share, bool* atOnce) {
    *atOnce = !PathIsDiskFile(path);
    return CreateAtPath(path, *atOnce ? access : kGenericRead, share, kOpenExisting, kAttrNormal);
}

// The read-first open for reading and writing, with what the name is asked of a descriptor
// opened for reading without waiting (which a pipe without a writer also gives): one path
// lookup less than asking the name first, and no name that changes in between. A disk file
// keeps that descriptor, made blocking again. A pipe or a device is opened again for reading and
// writing while the first descriptor still holds it, so that a pipe never stands without this
// reader and a device is not closed in between; the first then goes.
File OpenProbed(posix::SystemPath& path, int probe, uint32_t share, bool* atOnce) {
    constexpr uint32_t kBoth = kGenericRead | kGenericWrite;
    struct stat info;
    if (fstat(probe, &info) != 0) {
        FailFromErrno(&path);
        Discard(probe);
        return nullptr;
    }
    if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)) {
        // F_SETFL 0: O_NONBLOCK, the probe's one status flag, goes.
        if (S_ISREG(info.st_mode) && fcntl(probe, F_SETFL, 0) != 0) {
            FailFromErrno(&path);
            Discard(probe);
            return nullptr;
        }
        return AdoptDescriptor(path, probe, info, kGenericRead, share, kOpenExisting, false);
    }
    *atOnce = true;
    int fd = OpenRetrying(path, O_CLOEXEC | O_RDWR, 0);
    if (fd < 0 && errno == EBUSY) {
        // A device that takes one open at a time: the first descriptor goes first.
        Discard(probe);
        return OpenAsPathSays(path, kBoth, share, atOnce);
    }
    struct stat now;
    if (fd < 0 || fstat(fd, &now) != 0) {
        FailFromErrno(&path);
        if (fd >= 0) {
            Discard(fd);
        }
        Discard(probe);
        return nullptr;
    }
    Discard(probe);
    if (now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
        // The name was given to another file between the two opens: asked again by name.
        Discard(fd);
        return OpenAsPathSays(path, kBoth, share, atOnce);
    }
    return AdoptDescriptor(path, fd, now, kBoth, share, kOpenExisting, false);
}

} // namespace

File FileOpenReadFirst(const VekWChar* name, uint32_t access, uint32_t share, bool* atOnce) {
    *atOnce = false;
    posix::SystemPath path; // one conversion for the question and the open
    if (!posix::NameToPath(name, &path)) {
        return nullptr;
    }
    if (access != (kGenericRead | kGenericWrite)) {
        // Write-only: a pipe opened for writing must wait for its reader, for whom a probe
        // for reading would stand in.
        return OpenAsPathSays(path, access, share, atOnce);
    }
    if (!KnownRequest(access, share, kOpenExisting)) {
        return nullptr;
    }
    // No terminal becomes the process's by the probe; the open that keeps a device decides.
    const int probe = OpenRetrying(path, O_CLOEXEC | O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (probe >= 0) {
        return OpenProbed(path, probe, share, atOnce);
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        FailFromErrno(&path); // nothing by that name: what any open of it says
        return nullptr;
    }
    // Any other refusal of the probe (a lease on the file, which a blocking open waits to see
    // broken; a device that opens only with the access it is asked for) leaves the question to
    // the name.
    return OpenAsPathSays(path, access, share, atOnce);
}

bool FileDelete(const VekWChar* name) {
    posix::SystemPath path;
    if (!posix::NameToPath(name, &path)) {
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        FailFromErrno(&path);
        return false;
    }
    // The file's shard is held up to the unlink, so that no open of it through this layer
    // comes in between.
    RegistryShard& shard = ShardOf(info.st_dev, info.st_ino);
    LockHeld held(&shard.lock);
    // Deleting a symbolic link deletes the link, whatever it points to.
    if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && IsReadOnly(info))) {
        SetLastErrorCode(err::kAccessDenied);
        return false;
    }
    if (NodeOf(shard, info) != nullptr) {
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
