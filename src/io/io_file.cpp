// io_file.cpp - local files: create, open existing with write access obtained at the first
// write, read, write, position, close and delete, with platform errors mapped to statuses.
#include "io/io_file.h"

#include <cstdint>

#include "io/io_errors.h"

namespace {

// Share modes of the OpenURL mode word, bits 4-7.
uint32_t ShareFromMode(uint32_t mode) {
    switch (mode & VEK_MODE_SHARE_MASK) {
    case VEK_MODE_SHARE_NONE:
        return 0;
    case VEK_MODE_SHARE_READ:
        return plat::kShareRead;
    case VEK_MODE_SHARE_WRITE:
        return plat::kShareWrite;
    default:
        return plat::kShareRead | plat::kShareWrite;
    }
}

uint32_t AccessFromMode(uint32_t mode) {
    switch (mode & VEK_MODE_ACCESS_MASK) {
    case VEK_MODE_READ:
        return plat::kGenericRead;
    case VEK_MODE_WRITE:
        return plat::kGenericWrite;
    default:
        return plat::kGenericRead | plat::kGenericWrite;
    }
}

// A failed SetFilePointer: the invalid result with a non-zero last error.
bool SeekFailed(uint32_t low) {
    return low == plat::kInvalidSetFilePointer && plat::LastError() != plat::err::kSuccess;
}

// Where the file's pointer stands, in 64 bits; false with the last error set.
bool Position(plat::File file, int64_t* position) {
    int32_t high = 0;
    plat::SetLastErrorCode(plat::err::kSuccess);
    const uint32_t low = plat::FileSetPointer(file, 0, &high, plat::kFileCurrent);
    if (SeekFailed(low)) {
        return false;
    }
    *position =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    return true;
}

// Gives the record its handle; on failure closes the file and frees the record.
IoHandle Issue(IoStream* stream) {
    const IoHandle handle = IoHandleIssue(stream);
    if (handle <= 0) {
        plat::FileClose(stream->file);
        IoStreamRelease(stream);
    }
    return handle;
}

// Why a file could not be opened for reading. ERR_OPEN says that it does not exist (the one
// failure after which a document may be created in its place); a reason that shows the name
// exists, or any other the system gives, is said as such.
int32_t OpenFailure() {
    switch (plat::LastError()) {
    case plat::err::kFileNotFound:
    case plat::err::kPathNotFound:
    case plat::err::kNoMoreFiles:
        return ERR_OPEN;
    case plat::err::kSharingViolation:
        return ERR_LOCK_VIOLATION; // the file is there, in use without the sharing asked for
    default:
        return MapLastError(ERR_OPEN); // a directory or a refused file: ERR_ACCESS_DENIED
    }
}

// The status of a write the system refused, or of held bytes it did not take: what the write
// itself would have returned.
int32_t WriteFailure() {
    return plat::LastError() == plat::err::kDiskFull ? ERR_DISK_FULL : MapLastError(ERR_WRITE);
}

} // namespace

void FileRecordWantedAccess(IoStream* stream, uint32_t mode) {
    stream->access = AccessFromMode(mode);
    stream->share = ShareFromMode(mode);
    stream->reopenForWrite = (stream->access & plat::kGenericWrite) != 0 ? 1 : 0;
}

IoHandle FileOpenCreate(IoStream* stream, const VekWChar* name, uint32_t attributes) {
    name = IoWithoutFilePrefix(name); // a name that can be opened can be created
    stream->reopenForWrite = 0;
    const uint32_t access = (attributes & VEK_ATTR_READ_ONLY) != 0
                                ? plat::kGenericRead
                                : plat::kGenericRead | plat::kGenericWrite;
    const uint32_t disposition =
        (attributes & VEK_ATTR_CREATE_NEW) != 0 ? plat::kCreateNew : plat::kCreateAlways;
    const uint32_t fileAttributes =
        plat::kAttrNormal | (attributes & (VEK_ATTR_READ_ONLY | VEK_ATTR_HIDDEN | VEK_ATTR_SYSTEM));
    stream->file = plat::FileCreate(name, access, plat::kShareRead | plat::kShareWrite, disposition,
                                    fileAttributes);
    if (stream->file == nullptr) {
        const int32_t status = MapLastError(ERR_CREATE);
        IoStreamRelease(stream);
        return status;
    }
    return Issue(stream);
}

IoHandle FileOpenExisting(IoStream* stream, const VekWChar* name) {
    name = IoWithoutFilePrefix(name);
    IoStreamSetName(stream, name);
    // A pipe or a device opens with the access asked for at once: opened for reading first, a
    // pipe waits for a writer, as its other end may, and a second open is another connection.
    if (stream->reopenForWrite != 0) {
        bool atOnce = false;
        stream->file = plat::FileOpenReadFirst(name, stream->access, stream->share, &atOnce);
        if (atOnce) {
            stream->reopenForWrite = 0;
        }
    } else {
        stream->file = plat::FileCreate(name, stream->access, stream->share, plat::kOpenExisting,
                                        plat::kAttrNormal);
    }
    if (stream->file == nullptr) {
        const int32_t status = OpenFailure();
        IoStreamRelease(stream);
        return status;
    }
    return Issue(stream);
}

int32_t FileReadFailure() {
    // Held bytes the system refuses never fail a read: they stay their writer's to report.
    return MapLastError(ERR_READ);
}

// Swaps the read-only handle for one with the wanted access, keeping the position. Returns 0
// when the write may go ahead.
static int32_t ReopenForWrite(IoStream* stream) {
    int32_t high = 0;
    plat::SetLastErrorCode(plat::err::kSuccess);
    const uint32_t low = plat::FileSetPointer(stream->file, 0, &high, plat::kFileCurrent);
    if (SeekFailed(low)) {
        return MapLastError(ERR_SEEK);
    }
    const bool closed = plat::FileClose(stream->file);
    stream->file = nullptr; // gone either way
    if (!closed) {
        return MapLastError(ERR_CLOSE);
    }
    bool fellBack = false;
    stream->file = plat::FileCreate(stream->name, stream->access, stream->share,
                                    plat::kOpenExisting, plat::kAttrNormal);
    if (stream->file == nullptr) {
        stream->access = plat::kGenericRead;
        fellBack = true;
        stream->file = plat::FileCreate(stream->name, plat::kGenericRead, stream->share,
                                        plat::kOpenExisting, plat::kAttrNormal);
        if (stream->file == nullptr) {
            return MapLastError(ERR_OPEN);
        }
    }
    plat::SetLastErrorCode(plat::err::kSuccess);
    if (SeekFailed(plat::FileSetPointer(stream->file, static_cast<int32_t>(low), &high,
                                        plat::kFileBegin))) {
        return MapLastError(ERR_SEEK);
    }
    return fellBack ? ERR_WRITE : VEK_OK;
}

int32_t FileStreamWrite(IoStream* stream, const void* buffer, int32_t count) {
    if (stream->reopenForWrite != 0) {
        const int32_t status = ReopenForWrite(stream);
        if (status != VEK_OK) {
            return status;
        }
    }
    uint32_t done = 0;
    if (!plat::FileWrite(stream->file, buffer, static_cast<uint32_t>(count), &done)) {
        return WriteFailure();
    }
    if (done < static_cast<uint32_t>(count)) {
        return ERR_DISK_FULL;
    }
    stream->reopenForWrite = 0;
    return VEK_OK;
}

int32_t FileStreamSeek(IoStream* stream, int32_t offset, int32_t whence) {
    // Positions are signed 32-bit: a position past 2^31 - 1 cannot be returned, so a seek that
    // would reach one fails with ERR_SEEK and leaves the position where it was (dropping the
    // high word would give a wrong position, or a negative one that reads as a status).
    int64_t before = 0;
    if (whence != VEK_SEEK_SET && !Position(stream->file, &before)) {
        return MapLastError(ERR_SEEK);
    }
    int32_t high = offset < 0 ? -1 : 0;
    plat::SetLastErrorCode(plat::err::kSuccess);
    const uint32_t low =
        plat::FileSetPointer(stream->file, offset, &high, static_cast<uint32_t>(whence));
    if (SeekFailed(low)) {
        return MapLastError(ERR_SEEK);
    }
    const int64_t position =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    if (position > INT32_MAX) {
        int32_t backHigh = static_cast<int32_t>(before >> 32);
        plat::FileSetPointer(stream->file, static_cast<int32_t>(before), &backHigh,
                             plat::kFileBegin);
        plat::SetLastErrorCode(plat::err::kInvalidParameter);
        return ERR_SEEK;
    }
    return static_cast<int32_t>(position);
}

int32_t FileStreamFlush(IoStream* stream) {
    if (stream->file == nullptr || plat::FileFlush(stream->file)) {
        return VEK_OK;
    }
    return WriteFailure();
}

int32_t FileStreamClose(IoStream* stream) {
    // A close always ends the stream: its handle and record go whatever the system says, so that
    // no failed close leaks them or leaves a handle that closes twice. What failed is reported:
    // held bytes that could not reach the file as their write would have failed, else the close.
    int32_t status = VEK_OK;
    if (stream->file != nullptr) {
        bool heldLost = false;
        if (!plat::FileClose(stream->file, &heldLost)) {
            status = heldLost ? WriteFailure() : MapLastError(ERR_CLOSE);
        }
        stream->file = nullptr;
    }
    IoStreamRelease(stream);
    return status;
}

void FileStreamDropHeld(IoStream* stream, int64_t from) {
    if (stream->file != nullptr) {
        plat::FileDropHeld(stream->file, from);
    }
}

int32_t FileDeleteName(const VekWChar* name) {
    if (!plat::FileDelete(name)) {
        return MapLastError(ERR_DELETE);
    }
    return VEK_OK;
}
