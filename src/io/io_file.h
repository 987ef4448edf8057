// io_file.h - the local-file side of the default stream functions.
#pragma once

#include "io/io_handles.h"
#include "io/io_stream.h"

// Records the access and sharing an OpenURL mode word asks for; write access is deferred to
// the first write (the file opens read-only and re-opens then).
void FileRecordWantedAccess(IoStream* stream, uint32_t mode);

// Creates a file (replacing one, unless the attributes ask for a new one only). Returns the
// handle, or a status with the record freed.
IoHandle FileOpenCreate(IoStream* stream, const VekWChar* name, uint32_t attributes);
// Opens an existing file ("file://" in front is dropped). Returns the handle, or ERR_OPEN with
// the record released.
IoHandle FileOpenExisting(IoStream* stream, const VekWChar* name);

// The status of a read of the file that failed.
int32_t FileReadFailure();
// Inline: the layout reads a file a few bytes at a time, and most reads come from its window.
__attribute__((always_inline)) inline int32_t FileStreamRead(IoStream* stream, void* buffer,
                                                             int32_t count) {
    uint32_t done = 0;
    if (!plat::FileRead(stream->file, buffer, static_cast<uint32_t>(count), &done)) {
        return FileReadFailure();
    }
    return static_cast<int32_t>(done);
}

// The default Read of every stream kind: inline, so that a read of a local file that its window
// serves makes no call. IoReadOther takes the rest (stream null when the handle is not one).
int32_t IoReadOther(IoStream* stream, void* buffer, int32_t count);
__attribute__((always_inline)) inline int32_t IoReadDefault(IoHandle handle, void* buffer,
                                                            int32_t count) {
    IoStream* stream = IoStreamFind(handle);
    // A local file first: the case of nearly every call.
    if (stream != nullptr && stream->source == nullptr && stream->url == nullptr && count >= 0) {
        return FileStreamRead(stream, buffer, count);
    }
    return IoReadOther(stream, buffer, count);
}

// The local file behind a default stream's handle, for reads served from its window in place
// (plat::FileWindowAt); null for any other handle.
__attribute__((always_inline)) inline plat::File IoDefaultLocalFile(IoHandle handle) {
    IoStream* stream = IoStreamFind(handle);
    return stream != nullptr && stream->source == nullptr && stream->url == nullptr ? stream->file
                                                                                    : nullptr;
}

int32_t FileStreamWrite(IoStream* stream, const void* buffer, int32_t count);
int32_t FileStreamSeek(IoStream* stream, int32_t offset, int32_t whence);
// Hands the bytes this stream holds back to the system: 0, or the status their write failed
// with.
int32_t FileStreamFlush(IoStream* stream);
// Forgets the bytes this stream holds back at offsets from `from` on (plat::FileDropHeld).
void FileStreamDropHeld(IoStream* stream, int64_t from);
int32_t FileStreamClose(IoStream* stream);
int32_t FileDeleteName(const VekWChar* name);
