// io_stream.h - the record behind a default stream handle, and the handles themselves.
#pragma once

#include "platform.h"
#include "vekpda.h"

struct StreamSource; // an entry of the stream-library registry

constexpr int kStreamNameUnits = 260; // with the terminator

// One default stream. Allocated zero-filled from the local heap by every default open before
// the kind of stream is known; the kind is read in this order: source set (stream library),
// url set (URL), otherwise a local file.
struct IoStream {
    StreamSource* source;            // library stream: the registry entry serving it
    int32_t delegatedHandle;         // library stream: the library's own handle, valid when > 0
    plat::File file;                 // local file
    void* internet;                  // URL: the offline session handle
    void* url;                       // URL: the open resource; non-null marks a URL stream
    plat::InternetLibrary wininet;   // URL: this stream's own reference on the URL library
    void* readFn;                    // URL: read function, looked up at the first read
    void* setPointerFn;              // URL: positioning function, looked up at the first seek
    uint32_t seekByReading;          // URL: 1 when positioning is emulated by reading
    int32_t readPosition;            // URL: bytes consumed since the resource was last opened
    int32_t knownLength;             // URL: length once the end was reached; 0 before
    uint32_t reopenForWrite;         // file: re-open with `access` before the first write
    VekWChar name[kStreamNameUnits]; // file name, resolved URL or library name
    uint32_t access;                 // file: Win32 access asked for by OpenURL
    uint32_t share;                  // file: Win32 share mode asked for by OpenURL
    IoHandle selfHandle;             // the handle given out for this record; 0 before
};

// A zero-filled record from the local heap, or null (last error set).
IoStream* IoStreamAllocate();
// Frees a record with everything it still holds (URL handles, library reference, handle).
void IoStreamRelease(IoStream* stream);

// Gives the record a handle: positive, never a status. ERR_NO_RESOURCES when none can be had
// (every slot of the handle table is in use).
IoHandle IoHandleIssue(IoStream* stream);
// The record behind a handle, or null for 0, a negative value, or a handle that was never given
// out or is closed; the last error is then 6.
IoStream* IoStreamFromHandle(IoHandle handle);
// Withdraws the record's handle.
void IoHandleWithdraw(IoStream* stream);

// True when text begins with prefix (ASCII, given in small letters), compared without regard
// to case: "file://", "http:" and the like.
bool IoHasPrefixNoCase(const VekWChar* text, const char* prefix);

// The name past a leading "file://" (any case), which names a local path; otherwise the name.
const VekWChar* IoWithoutFilePrefix(const VekWChar* name);

// True, with the last error 206 (file name exceeds range), when the name cannot be held by a
// stream record: 260 units or more, not counting a leading "file://". Every default function
// that takes a name refuses such a name with ERR_NO_RESOURCES before it touches anything.
bool IoNameTooLong(const VekWChar* name);

// Copies a NUL-terminated name into `name`. The name has passed IoNameTooLong (a resolved
// URL is measured by the URL code); one that still does not fit is cut, never overrun.
void IoStreamSetName(IoStream* stream, const VekWChar* name);
