// io_table.h - the default I/O tables, wide and narrow, and the default functions they hold.
#pragma once

#include "vekpda.h"

// The table every new document receives: version 4, the wide default functions.
IOFns IoDefaultWideTable();
// The table handed to callers that ask for narrow names: version 3, the narrow openers.
IOFns IoDefaultNarrowTable();

// Default functions. The wide openers take UTF-16 names; the narrow ones convert their name
// (and the base of IoOpenURL) from the ANSI code page and call the wide ones.
int32_t VEK_CALL IoOpenW(const void* name, uint32_t arg2, uint32_t arg3, VekTagValue arg4,
                         uint32_t attributes);
int32_t VEK_CALL IoDeleteW(const void* name, uint32_t arg2);
int32_t VEK_CALL IoOpenURLW(const void* name, uint32_t arg2, uint32_t arg3, const void* base,
                            uint32_t mode);
int32_t VEK_CALL IoOpen(const void* name, uint32_t arg2, uint32_t arg3, VekTagValue arg4,
                        uint32_t attributes);
int32_t VEK_CALL IoDelete(const void* name, uint32_t arg2);
int32_t VEK_CALL IoOpenURL(const void* name, uint32_t arg2, uint32_t arg3, const void* base,
                           uint32_t mode);
int32_t VEK_CALL IoClose(IoHandle handle);
int32_t VEK_CALL IoWrite(IoHandle handle, const void* buffer, int32_t count);
int32_t VEK_CALL IoRead(IoHandle handle, void* buffer, int32_t count);
int32_t VEK_CALL IoSeek(IoHandle handle, int32_t offset, int32_t whence);

// Not a slot of any table: hands the bytes a default stream holds back to the system. 0, or
// the status their write failed with (ERR_DISK_FULL when the disk took only part).
int32_t IoFlush(IoHandle handle);

// For whatever table a document uses: when the handle is one of a default file stream (a host's
// table may wrap the default slots and pass their handles on), IoFlush of it; else 0 without a
// call. A value a host's own table gave out is no default handle, but for a coincidence the
// handle values make unlikely.
int32_t IoFlushDefault(IoHandle handle);
// The same decision: a default file stream forgets the bytes it holds back at offsets from
// `from` on; anything else is left alone.
void IoDropHeldDefault(IoHandle handle, int32_t from);
