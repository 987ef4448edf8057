// io_dispatch.h - the one call layer for operations on an open stream: each calls the slot of
// the given table with the other arguments and returns its result, both unchanged; an empty
// slot gives ERR_IO without a call.
#pragma once

#include "io/io_file.h"
#include "io/io_table.h"
#include "vekpda.h"

// Inline, as the layout makes three calls for every block it reads.
inline int32_t IoCallClose(const IOFns* table, IoHandle handle) {
    return table->Close != nullptr ? table->Close(handle) : ERR_IO;
}

inline int32_t IoCallWrite(const IOFns* table, IoHandle handle, const void* buffer, int32_t count) {
    return table->Write != nullptr ? table->Write(handle, buffer, count) : ERR_IO;
}

// The default Read is made here rather than called: the same function, without the call.
__attribute__((always_inline)) inline int32_t IoCallRead(const IOFns* table, IoHandle handle,
                                                         void* buffer, int32_t count) {
    if (table->Read == IoRead) {
        return IoReadDefault(handle, buffer, count);
    }
    return table->Read != nullptr ? table->Read(handle, buffer, count) : ERR_IO;
}

inline int32_t IoCallSeek(const IOFns* table, IoHandle handle, int32_t offset, int32_t whence) {
    return table->Seek != nullptr ? table->Seek(handle, offset, whence) : ERR_IO;
}
