// io_library.h - the registry of stream libraries (names served by a library's own I/O table,
// such as "mem:" names) and the library side of the default stream functions.
#pragma once

#include <atomic>

#include "io/io_stream.h"

// One registry entry. Its first use loads the library; module and fns become visible to other
// threads only once they are complete.
struct StreamSource {
    const VekWChar* prefix;           // the name prefix served, compared with regard to case
    const VekWChar* libraryName;      // the library, without directory or extension
    std::atomic<uint32_t> loadFailed; // set once loading failed or the table was refused
    std::atomic<plat::Module> module; // the loaded library, or null
    std::atomic<const IOFns*> fns;    // the library's table, or null
};

// The registry, ended by an entry whose prefix is null.
extern StreamSource streamSources[];

// The entry whose prefix begins name, when its library supplied a table; otherwise null. The
// entry's library is loaded at its first match. When stream is given, its source is set to the
// result.
StreamSource* FindStreamSource(IoStream* stream, const VekWChar* name);

// The opens of a stream whose source is set: the library's Open (create) or OpenURL (open an
// existing target) in the table's name width. Return the handle, or a status with the record
// released.
IoHandle LibraryOpenCreate(IoStream* stream, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                           VekTagValue arg4, uint32_t attributes);
IoHandle LibraryOpenExisting(IoStream* stream, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                             const void* base, uint32_t mode);
// The library's Delete for a name the registry serves.
int32_t LibraryDelete(const StreamSource* source, const VekWChar* name, uint32_t arg2);

// Operations on a library stream: the library's slot with its own handle, result unchanged;
// MapLastError(ERR_IO) when the slot is absent. Close releases the record whatever the
// library's Close returned (a table without Close leaves it allocated).
int32_t LibraryStreamRead(IoStream* stream, void* buffer, int32_t count);
int32_t LibraryStreamWrite(IoStream* stream, const void* buffer, int32_t count);
int32_t LibraryStreamSeek(IoStream* stream, int32_t offset, int32_t whence);
int32_t LibraryStreamClose(IoStream* stream);
