/* vekramn.h - the memory-stream library: named in-memory files served through an I/O
 * function table, and the host's way to put a buffer under a name and take it back out. */
#ifndef VEKRAMN_H
#define VEKRAMN_H

#include "vekpda.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names are "mem:" followed by anything, or nothing; the whole name, prefix included, names the
 * file, with regard to case. Files live until deleted, taken out or the library is unloaded,
 * whatever is open on them. Calls may come from any thread: handles on different files never wait
 * for each other, handles on one file wait only for each other's reads, writes and seeks, and
 * opening, closing, deleting, putting and taking share one library lock. A handle is used by one
 * thread at a time and not closed while another thread uses it.
 *
 * The table's slots (the IOFns contracts of vekpda.h):
 *  Open     creates the file empty, replacing one of that name (attribute VEK_ATTR_CREATE_NEW:
 *           only when there is none, else ERR_CREATE with last error 80); VEK_ATTR_READ_ONLY
 *           limits the handle to reading. arg2, arg3, arg4 and the other attributes are
 *           ignored.
 *  OpenURL  opens an existing file (none: ERR_OPEN with last error 2); mode bits 0-1 as
 *           VEK_MODE_*: 0 reads only, the others read and write. No sharing rules: every
 *           handle on a name sees the same bytes. arg2, arg3 and the base are ignored.
 *  Read     up to count bytes from the handle's position; 0 at or past the end.
 *  Write    count bytes at the position, growing the file (a gap is zero-filled); 0.
 *  Seek     whence VEK_SEEK_*; any position from 0 to 2^31 - 1, past the end included.
 *  Close    ends the handle; 0.
 *  Delete   removes the name (ERR_FILE_NOT_FOUND when there is none); handles still open on
 *           it keep the bytes until they are closed.
 * Failures: ERR_INVALID_HANDLE, ERR_INVALID_PARAMETER (a name not starting with "mem:", a
 * negative count, an unknown whence), ERR_ACCESS_DENIED (writing a read-only handle), ERR_SEEK,
 * ERR_DISK_FULL (a file would pass 2^31 - 1 bytes), ERR_NO_MEMORY. On Windows a failing open
 * also sets the thread's last error (POSIX has none shared between libraries). */

/* The table for UTF-16 names (Version 4). It stays valid while the library is loaded. */
VEK_EXPORT const IOFns* VEK_CALL RIOGetIOFuncsW(void);
/* The same files through names in the ANSI code page (Version 3). */
VEK_EXPORT const IOFns* VEK_CALL RIOGetIOFuncs(void);

/* ---- The host's side (by name only) ---- */

/* Stores a copy of size bytes under name, replacing a file of that name; handles open on the
 * old file keep its bytes. 0, ERR_INVALID_PARAMETER or ERR_NO_MEMORY. */
VEK_EXPORT int32_t VEK_CALL VekramnPut(const VekWChar* name, const void* data, int32_t size);
/* Takes the named file out: the name is removed, and *data receives a block holding its bytes
 * that belongs to the caller from then on and is released with VekramnRelease (*size the byte
 * count; a block even for an empty file). Handles open on the file keep their bytes. 0,
 * ERR_FILE_NOT_FOUND, ERR_INVALID_PARAMETER or ERR_NO_MEMORY (the file stays). */
VEK_EXPORT int32_t VEK_CALL VekramnTake(const VekWChar* name, void** data, int32_t* size);
/* Releases a block from VekramnTake; null does nothing. */
VEK_EXPORT void VEK_CALL VekramnRelease(void* data);

#ifdef __cplusplus
}
#endif

#endif /* VEKRAMN_H */
