/* vekpda.h - the driver's public interface: status codes, the I/O function table, the driver
 * function table, the tags and flags the driver reads and sets, and every export. */
#ifndef VEKPDA_H
#define VEKPDA_H

#include "vektypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes: 0 is success, every failure is negative. ---- */
enum {
    VEK_OK = 0,
    ERR_PAGE_NOT_WRITTEN = -4401,
    ERR_READ_SHORT = -4415,
    ERR_BAD_FORMAT = -4453,
    ERR_NO_MEMORY = -4500,
    ERR_INVALID_PARAMETER = -4501,
    ERR_TAG_MISSING = -4502,
    ERR_WRITE = -4505,
    ERR_CLOSE = -4507,
    ERR_CREATE = -4508,
    ERR_DISK_FULL = -4509,
    ERR_INVALID_HANDLE = -4510,
    ERR_ACCESS_DENIED = -4513,
    ERR_FILE_NOT_FOUND = -4514,
    ERR_OPEN = -4515,
    ERR_SEEK = -4517,
    ERR_IO = -4518,
    ERR_END_OF_DATA = -4522,
    ERR_NO_RESOURCES = -4523,
    ERR_DELETE = -4524,
    ERR_LOCK_VIOLATION = -4542,
    ERR_SHARING_BUFFER_EXCEEDED = -4543,
    ERR_READ = -4546,
    ERR_DRIVER_VERSION = -4594,
    ERR_PAGE_NUMBER = -4607,
    ERR_WIDTH_RANGE = -15004,
    ERR_HEIGHT_RANGE = -15005
};

/* ---- Tags the driver reads or sets. ---- */
enum {
    /* open tags of a document's tag list */
    TAG_FILE_NAME = 4104,
    TAG_OPEN_MODE = 2311,
    TAG_SIGNATURE = 2323,
    TAG_BASE_LOCATION = 2324,
    TAG_OPEN_FLAGS = 2314,
    TAG_OPEN_REFUSED = 2329, /* a non-zero value makes document open fail */
    /* page description (TIFF numbers) */
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_FILL_ORDER = 266,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_X_POSITION = 286,
    TAG_Y_POSITION = 287,
    /* format tags given to the host */
    TAG_FORMAT_1685 = 1685,
    TAG_FORMAT_1687 = 1687,
    TAG_FORMAT_1688 = 1688
};

/* Values of the open tags. */
#define VEK_SIGNATURE_VEKV 0x56454B56u /* "VEKV", first character most significant */
enum {
    VEK_OPEN_MODE_DEFAULT = 0x20000, /* the only open mode for which a file is created */
    VEK_OPEN_NO_EXISTING = 0x20000,  /* open flag: an existing document is not opened */
    VEK_OPEN_MAY_CREATE = 0x10000,   /* open flag: create the document when reading fails */
    VEK_OPEN_FLAGS_DEFAULT = 0x10002 /* may create, read and write access */
};

/* Mode word of the OpenURL slot. */
enum {
    VEK_MODE_ACCESS_MASK = 0x3, /* 0 read, 1 write, 2 or 3 read and write */
    VEK_MODE_READ = 0,
    VEK_MODE_WRITE = 1,
    VEK_MODE_READ_WRITE = 2,
    VEK_MODE_SHARE_MASK = 0xF0,
    VEK_MODE_SHARE_NONE = 0x10,
    VEK_MODE_SHARE_READ = 0x20,
    VEK_MODE_SHARE_WRITE = 0x30
};

/* Attribute word of the Open slot. */
enum {
    VEK_ATTR_READ_ONLY = 0x0001,
    VEK_ATTR_HIDDEN = 0x0002,
    VEK_ATTR_SYSTEM = 0x0004,
    VEK_ATTR_CREATE_NEW = 0x8000
};

/* Page open flags: any of the low three bits selects writing. */
enum { VEK_PAGE_WRITE_MASK = 0x7 };

/* Seek origins of the Seek slot. */
enum { VEK_SEEK_SET = 0, VEK_SEEK_CUR = 1, VEK_SEEK_END = 2 };

/* ---- The I/O function table ---- */

/* A stream handle: positive from a successful open; a negative value from an open is a
 * status; 0 stands for no stream. */
typedef int32_t IoHandle;

enum {
    VEK_IOFNS_WIDE = 4,  /* name-taking slots take UTF-16 names */
    VEK_IOFNS_NARROW = 3 /* name-taking slots take names in the ANSI code page */
};

/* On 32-bit builds this is the fixed 52-byte exchange layout; on 64-bit builds the same fields
 * in the same order, with pointer-wide slots and Context. */
typedef struct IOFns {
    uint16_t Version;
    uint16_t VersionReserved; /* zero in every table the driver builds */
    int32_t(VEK_CALL* Open)(const void* name, uint32_t arg2, uint32_t arg3, VekTagValue arg4,
                            uint32_t attributes);
    int32_t(VEK_CALL* Delete)(const void* name, uint32_t arg2);
    int32_t(VEK_CALL* OpenURL)(const void* name, uint32_t arg2, uint32_t arg3, const void* base,
                               uint32_t mode);
    int32_t(VEK_CALL* Close)(IoHandle handle);
    int32_t(VEK_CALL* Write)(IoHandle handle, const void* buffer, int32_t count);
    int32_t(VEK_CALL* Read)(IoHandle handle, void* buffer, int32_t count);
    int32_t(VEK_CALL* Seek)(IoHandle handle, int32_t offset, int32_t whence);
    uint32_t Reserved[4];
    uintptr_t Context; /* the caller's; copied in and out, never read */
} IOFns;

/* ---- The driver function table ---- */

typedef void(VEK_CALL* VekEntryPoint)(void);

/* Slots of the DriverFunctionTable, in order. */
enum {
    VEK_SLOT_NEW = 0,
    VEK_SLOT_NEW2 = 1,
    VEK_SLOT_FREE = 2,
    VEK_SLOT_ERROR = 3,
    VEK_SLOT_DOC_OPEN = 4,
    VEK_SLOT_DOC_CLOSE = 5,
    VEK_SLOT_DOC_TAGS = 6,
    VEK_SLOT_DOC_PAGE_COUNT = 7,
    VEK_SLOT_DOC_PAGE_CHECK = 8,
    VEK_SLOT_DOC_PAGE_MOVE = 9,
    VEK_SLOT_DOC_PAGE_DELETE = 10,
    VEK_SLOT_PAGE_OPEN = 11,
    VEK_SLOT_PAGE_RESET = 12,
    VEK_SLOT_PAGE_CLOSE = 13,
    VEK_SLOT_PAGE_TAGS = 14,
    VEK_SLOT_PAGE_READ = 15,
    VEK_SLOT_PAGE_WRITE = 16,
    VEK_SLOT_PAGE_GET_DATA = 17,
    VEK_SLOT_GET_NAME = 18,
    VEK_SLOT_SET_IOFNS = 19,
    VEK_SLOT_GET_IOFNS = 20,
    VEK_SLOT_GET_FORMAT_COUNT = 21,
    VEK_SLOT_GET_FORMAT_NAME = 22,
    VEK_SLOT_GET_IOFNS_W = 23,
    VEK_SLOT_GET_FORMAT_NAME_W = 24,
    VEK_SLOT_SET_IOFNS_W = 25,
    VEK_SLOT_BASE_COUNT = 23, /* slots filled whatever the table size */
    VEK_SLOT_COUNT = 26       /* slots ever written */
};

/* The value both setups store through their first argument. */
enum { VEK_SETUP_VALUE = 44 };

/* Export ordinals of VEKPDA.dll: every export also carries its name; ordinal 1 is not
 * assigned, and VekPdaSetIOFnsW (26) is the same function as VekPdaSetIOFns (22). */
enum {
    VEK_ORD_IF_SETUP = 2,
    VEK_ORD_GET_NAME = 3,
    VEK_ORD_NEW = 4,
    VEK_ORD_NEW2 = 5,
    VEK_ORD_FREE = 6,
    VEK_ORD_ERROR = 7,
    VEK_ORD_DOC_OPEN = 8,
    VEK_ORD_DOC_CLOSE = 9,
    VEK_ORD_DOC_TAGS = 10,
    VEK_ORD_DOC_PAGE_COUNT = 11,
    VEK_ORD_DOC_PAGE_CHECK = 12,
    VEK_ORD_DOC_PAGE_MOVE = 13,
    VEK_ORD_DOC_PAGE_DELETE = 14,
    VEK_ORD_PAGE_OPEN = 15,
    VEK_ORD_PAGE_RESET = 16,
    VEK_ORD_PAGE_CLOSE = 17,
    VEK_ORD_PAGE_TAGS = 18,
    VEK_ORD_PAGE_READ = 19,
    VEK_ORD_PAGE_WRITE = 20,
    VEK_ORD_PAGE_GET_DATA = 21,
    VEK_ORD_SET_IOFNS = 22,
    VEK_ORD_GET_IOFNS = 23,
    VEK_ORD_GET_FORMAT_COUNT = 24,
    VEK_ORD_GET_FORMAT_NAME = 25,
    VEK_ORD_SET_IOFNS_W = 26,
    VEK_ORD_GET_IOFNS_W = 27,
    VEK_ORD_GET_FORMAT_NAME_W = 28,
    VEK_ORD_IF_SETUP_EX = 29
};

/* ---- The format description handed to the host ---- */

typedef struct VekFormatEntry {
    const char* name;
    uint32_t value;
} VekFormatEntry;

/* On 32-bit builds every field has the width and order the host reads. */
typedef struct FormatDescription {
    uint16_t kind;                  /* 1 */
    uint16_t marker;                /* 0xFFFF */
    uint32_t nameLength;            /* 22: the bytes of name */
    const char* name;               /* "Calera (*.PDA)", NUL, "*.pda", NUL, NUL */
    uint32_t openMode;              /* 0x20000 */
    uint32_t field6;                /* 1 */
    uint32_t field7;                /* 0 */
    uint32_t field8;                /* 1 */
    uint32_t imageTypeCount;        /* 1 */
    VekFormatEntry imageType;       /* "Binary", 0x800000 */
    uint32_t compressionCount;      /* 3 */
    VekFormatEntry compressions[3]; /* G4 (4), G3 (3), None (1) */
} FormatDescription;

/* The callback that fills a host record with the format's tag pairs. */
typedef int32_t(VEK_CALL* VekFillFormatTagsFn)(const uint32_t* hostRecord, VekTagValue unused,
                                               uint32_t* record);

/* ---- Opaque driver handles ---- */
typedef struct PdaDocument PdaDocument;
typedef struct PdaPage PdaPage;

/* ---- Types of the entries: a table slot or an export found at run time is cast to the type
 * of its entry (the slot of VEK_SLOT_X to the type of the export that slot names). ---- */
typedef int32_t(VEK_CALL* VekIFSetupFn)(int32_t* value, VekEntryPoint* table);
typedef int32_t(VEK_CALL* VekIFSetupExFn)(int32_t* value, VekEntryPoint* table, int32_t slotCount);
typedef int32_t(VEK_CALL* VekPdaGetNameFn)(char* buffer);
typedef int32_t(VEK_CALL* VekPdaNewFn)(PdaDocument** document);
typedef int32_t(VEK_CALL* VekPdaNew2Fn)(PdaDocument** document, TagList tags);
typedef int32_t(VEK_CALL* VekPdaFreeFn)(PdaDocument* document);
typedef int32_t(VEK_CALL* VekPdaErrorFn)(PdaDocument* document);
typedef int32_t(VEK_CALL* VekPdaDocOpenFn)(PdaDocument* document);
typedef int32_t(VEK_CALL* VekPdaDocCloseFn)(PdaDocument* document);
typedef TagList(VEK_CALL* VekPdaDocTagsFn)(PdaDocument* document);
typedef int32_t(VEK_CALL* VekPdaDocPageCountFn)(PdaDocument* document);
typedef int32_t(VEK_CALL* VekPdaDocPageCheckFn)(PdaDocument* document, int32_t unused,
                                                int32_t* result);
typedef int32_t(VEK_CALL* VekPdaDocPageMoveFn)(PdaDocument* document, int32_t a, int32_t b,
                                               int32_t c);
typedef int32_t(VEK_CALL* VekPdaDocPageDeleteFn)(PdaDocument* document, int32_t a, int32_t b);
typedef int32_t(VEK_CALL* VekPdaPageOpenFn)(PdaDocument* document, PdaPage** page,
                                            int32_t pageNumber, uint32_t flags);
typedef int32_t(VEK_CALL* VekPdaPageResetFn)(PdaPage* page);
typedef int32_t(VEK_CALL* VekPdaPageCloseFn)(PdaPage* page);
typedef TagList(VEK_CALL* VekPdaPageTagsFn)(PdaPage* page);
typedef int32_t(VEK_CALL* VekPdaPageReadFn)(PdaPage* page, void* buffer, int32_t count);
typedef int32_t(VEK_CALL* VekPdaPageWriteFn)(PdaPage* page, const void* buffer, int32_t count);
typedef int32_t(VEK_CALL* VekPdaPageGetDataFn)(PdaPage* page, Tag tag, int32_t offset, int32_t type,
                                               int32_t count, void* buffer);
/* VekPdaSetIOFns and VekPdaSetIOFnsW; VekPdaGetIOFns and VekPdaGetIOFnsW */
typedef int32_t(VEK_CALL* VekPdaSetIOFnsFn)(PdaDocument* document, const IOFns* fns);
typedef int32_t(VEK_CALL* VekPdaGetIOFnsFn)(PdaDocument* document, IOFns* fns);
typedef int32_t(VEK_CALL* VekPdaGetFormatCountFn)(VekTagValue host1, VekTagValue host2,
                                                  uint16_t* count);
/* VekPdaGetFormatName and VekPdaGetFormatNameW */
typedef int32_t(VEK_CALL* VekPdaGetFormatNameFn)(VekTagValue host1, VekTagValue host2,
                                                 VekTagValue host3, VekTagValue host4,
                                                 VekTagValue host5);

/* ---- Exports ---- */
VEK_EXPORT int32_t VEK_CALL VekIFSetup(int32_t* value, VekEntryPoint* table);
VEK_EXPORT int32_t VEK_CALL VekIFSetupEx(int32_t* value, VekEntryPoint* table, int32_t slotCount);
/* Copies the format name, localised through veklocn, with its terminator into buffer, which
 * must hold it: 15 bytes for the English "Calera (*.PDA)"; with a translation installed,
 * VeklTextLength("Calera (*.PDA)") + 1 bytes (veklocn.h). Returns 0. */
VEK_EXPORT int32_t VEK_CALL VekPdaGetName(char* buffer);
VEK_EXPORT int32_t VEK_CALL VekPdaNew(PdaDocument** document);
VEK_EXPORT int32_t VEK_CALL VekPdaNew2(PdaDocument** document, TagList tags);
VEK_EXPORT int32_t VEK_CALL VekPdaFree(PdaDocument* document);
VEK_EXPORT int32_t VEK_CALL VekPdaError(PdaDocument* document);
VEK_EXPORT int32_t VEK_CALL VekPdaDocOpen(PdaDocument* document);
/* Closes the open pages and the stream. Returns 0, or the status of bytes the default file
 * functions held back that could not reach the file (the stream is closed either way). */
VEK_EXPORT int32_t VEK_CALL VekPdaDocClose(PdaDocument* document);
VEK_EXPORT TagList VEK_CALL VekPdaDocTags(PdaDocument* document);
VEK_EXPORT int32_t VEK_CALL VekPdaDocPageCount(PdaDocument* document);
VEK_EXPORT int32_t VEK_CALL VekPdaDocPageCheck(PdaDocument* document, int32_t unused,
                                               int32_t* result);
VEK_EXPORT int32_t VEK_CALL VekPdaDocPageMove(PdaDocument* document, int32_t a, int32_t b,
                                              int32_t c);
VEK_EXPORT int32_t VEK_CALL VekPdaDocPageDelete(PdaDocument* document, int32_t a, int32_t b);
VEK_EXPORT int32_t VEK_CALL VekPdaPageOpen(PdaDocument* document, PdaPage** page,
                                           int32_t pageNumber, uint32_t flags);
VEK_EXPORT int32_t VEK_CALL VekPdaPageReset(PdaPage* page);
VEK_EXPORT int32_t VEK_CALL VekPdaPageClose(PdaPage* page);
VEK_EXPORT TagList VEK_CALL VekPdaPageTags(PdaPage* page);
VEK_EXPORT int32_t VEK_CALL VekPdaPageRead(PdaPage* page, void* buffer, int32_t count);
VEK_EXPORT int32_t VEK_CALL VekPdaPageWrite(PdaPage* page, const void* buffer, int32_t count);
VEK_EXPORT int32_t VEK_CALL VekPdaPageGetData(PdaPage* page, Tag tag, int32_t offset, int32_t type,
                                              int32_t count, void* buffer);
VEK_EXPORT int32_t VEK_CALL VekPdaSetIOFns(PdaDocument* document, const IOFns* fns);
VEK_EXPORT int32_t VEK_CALL VekPdaSetIOFnsW(PdaDocument* document, const IOFns* fns);
VEK_EXPORT int32_t VEK_CALL VekPdaGetIOFns(PdaDocument* document, IOFns* fns);
VEK_EXPORT int32_t VEK_CALL VekPdaGetIOFnsW(PdaDocument* document, IOFns* fns);
VEK_EXPORT int32_t VEK_CALL VekPdaGetFormatCount(VekTagValue host1, VekTagValue host2,
                                                 uint16_t* count);
VEK_EXPORT int32_t VEK_CALL VekPdaGetFormatName(VekTagValue host1, VekTagValue host2,
                                                VekTagValue host3, VekTagValue host4,
                                                VekTagValue host5);
VEK_EXPORT int32_t VEK_CALL VekPdaGetFormatNameW(VekTagValue host1, VekTagValue host2,
                                                 VekTagValue host3, VekTagValue host4,
                                                 VekTagValue host5);

#ifdef __cplusplus
}
#endif

#endif /* VEKPDA_H */
