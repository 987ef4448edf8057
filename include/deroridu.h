/* deroridu.h - the host library: tag lists with typed tags, the format list functions, and a
 * test switch for failing calls. The driver binds to it by ordinal on Windows. */
#ifndef DERORIDU_H
#define DERORIDU_H

#include "vekpda.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Export ordinals of the host library; the driver imports these by number. */
enum {
    VEKT_ORD_TAG_CREATE = 2,
    VEKT_ORD_TAG_GET_FLAGS = 10,
    VEKT_ORD_TAG_GET_COUNT = 11,
    VEKT_ORD_TAG_GET_DATA = 12,
    VEKT_ORD_TAG_GET_VALUE = 13,
    VEKT_ORD_TAG_SET_FLAGS = 14,
    VEKT_ORD_TAG_SET_DATA = 16,
    VEKT_ORD_TAG_SET_VALUE = 17,
    VEKT_ORD_LIST_CREATE = 18,
    VEKT_ORD_LIST_DESTROY = 19,
    VEKT_ORD_LIST_FIND = 20,
    VEKT_ORD_LIST_ADD = 21,
    VEKT_ORD_LIST_COUNT = 23,
    VEKT_ORD_LIST_AT = 24,
    VEKT_ORD_FORMAT_COUNT = 78,
    VEKT_ORD_FORMAT_NAME = 79,
    /* functions exported by name only; these numbers identify them to the test switch */
    VEKT_FN_UNICODE_GET_COUNT = 1001,
    VEKT_FN_FORMAT_NAME_EX_W = 1002
};

/* Statuses of the host library itself. */
enum {
    VEKT_ERR_INVALID = -1,   /* null or unknown handle, bad argument */
    VEKT_ERR_RANGE = -2,     /* elements outside the tag's data */
    VEKT_ERR_TYPE = -3,      /* type does not match the tag's data */
    VEKT_ERR_NO_MEMORY = -4, /* allocation failed */
    VEKT_ERR_DUPLICATE = -5  /* the tag is already in a list */
};

/* Handles. Every function checks its handles against the ones the library made and has not
 * freed: a null, freed or wrong-kind handle gives VEKT_ERR_INVALID (null from the functions
 * returning a handle). Calls may come from any thread, and calls on different lists (and their
 * tags) run at the same time without waiting for each other; one list and its tags are used by
 * one thread at a time, and a handle is not freed while another thread uses it. The test switch
 * counts the calls of every thread. */

/* ---- Tag lists: ordered; a list owns every tag added to it. ---- */

/* 0 and a new empty list in *list. */
VEK_EXPORT int32_t VEK_CALL VektTagListCreate(TagList* list);
/* Frees the list and every tag in it; their handles become invalid. */
VEK_EXPORT int32_t VEK_CALL VektTagListDestroy(TagList list);
/* A new tag in no list, or null when type is not 2, 3, 4, 5 or 7. Its value, flags and
 * element count are 0. reserved: pass 0 (not read). A tag that is never added to a list is
 * never freed. */
VEK_EXPORT Tag VEK_CALL VektTagCreate(uint32_t number, uint32_t type, uint32_t reserved);
/* Appends the tag; the list owns it from then on. VEKT_ERR_DUPLICATE when the tag is already
 * in a list (this one or another); it stays there. A tag not in a list that cannot be added
 * (invalid list, or the test switch fires) is destroyed: callers have no way to free a tag. */
VEK_EXPORT int32_t VEK_CALL VektTagListAdd(TagList list, Tag tag);
/* The first tag with that number, or null. */
VEK_EXPORT Tag VEK_CALL VektTagListFind(TagList list, uint32_t number);
/* The number of tags in the list. */
VEK_EXPORT int32_t VEK_CALL VektTagListCount(TagList list);
/* The tag at index (from 0, in the order added), or null when index is out of range. */
VEK_EXPORT Tag VEK_CALL VektTagListAt(TagList list, int32_t index);

/* ---- Flags and value ---- */

/* Flags are VEKT_FLAG_* bits; SetFlags replaces them all. Besides SetFlags, only SetValue
 * and SetData change them (below). */
VEK_EXPORT int32_t VEK_CALL VektTagGetFlags(Tag tag, uint32_t* flags);
VEK_EXPORT int32_t VEK_CALL VektTagSetFlags(Tag tag, uint32_t flags);
/* A tag has one value besides its elements, 0 until set. Get writes nothing on failure; Set
 * also sets VEKT_FLAG_CHANGED. */
VEK_EXPORT int32_t VEK_CALL VektTagGetValue(Tag tag, VekTagValue* value);
VEK_EXPORT int32_t VEK_CALL VektTagSetValue(Tag tag, VekTagValue value);

/* ---- Elements ----
 * Element sizes: type 2: 1 byte, 3: 2, 4: 4, 5: 8 (two 32-bit words, numerator then
 * denominator), 7: 2 (UTF-16 units). A numeric tag (created with 3, 4 or 5) holds elements of
 * its own type. A text tag (created with 2 or 7) holds narrow (2) or wide (7) text: at first
 * the kind it was created with, afterwards the kind stored last. Text counts are in units as
 * stored; a terminating NUL counts when the caller stored one. */

/* The number of elements stored. */
VEK_EXPORT int32_t VEK_CALL VektTagGetCount(Tag tag, uint32_t* count);
/* Copies elements [first, first + count) into buffer. count 0: copies nothing and returns 0.
 * VEKT_ERR_TYPE when type is not the kind the tag holds; VEKT_ERR_RANGE when the elements
 * are not all stored. */
VEK_EXPORT int32_t VEK_CALL VektTagGetData(Tag tag, uint32_t first, uint32_t type, uint32_t count,
                                           void* buffer);
/* Stores count elements at index first. The data grows to first + count when shorter; the
 * elements between the old end and first are zero. type must be the tag's type on a numeric
 * tag, 2 or 7 on a text tag (else VEKT_ERR_TYPE). Storing the other text kind discards the
 * old text first; storing wide text sets VEKT_FLAG_WIDE_TEXT, narrow text clears it. Sets
 * VEKT_FLAG_CHANGED. On failure the tag is unchanged. */
VEK_EXPORT int32_t VEK_CALL VektTagSetData(Tag tag, uint32_t first, uint32_t type, uint32_t count,
                                           const void* data);

/* ---- Format list functions ----
 * A description is valid when it is not null and its marker is 0xFFFF; otherwise these
 * return VEKT_ERR_INVALID and do nothing else. */

/* Adds count to the 16-bit value host3 points to (skipped when host3 is null) and returns
 * count. host1 and host2 are not read. */
VEK_EXPORT int32_t VEK_CALL VektFormatCount(VekTagValue host1, VekTagValue host2, uint16_t* host3,
                                            int32_t count, const FormatDescription* description);
/* Calls fill(hostRecord, host2, record) once and returns its result when negative, count
 * otherwise. hostRecord is host1 as the address of a host record of 7 32-bit words, or 7
 * zero words when host1 is 0; record is host3 as the address of a record of 15 32-bit words
 * to fill, or a zeroed scratch record of 15 words when host3 is 0. host4 and host5 are not
 * read. A null fill gives VEKT_ERR_INVALID. fill runs outside the library lock and may call
 * the library. */
VEK_EXPORT int32_t VEK_CALL VektFormatName(VekTagValue host1, VekTagValue host2, VekTagValue host3,
                                           VekTagValue host4, VekTagValue host5, int32_t count,
                                           const FormatDescription* description,
                                           VekFillFormatTagsFn fill);

/* Exported by name only. */

/* The number of UTF-16 units of a tag holding wide text; VEKT_ERR_TYPE on any other tag. */
VEK_EXPORT int32_t VEK_CALL VektTagUnicodeGetCount(Tag tag, uint32_t* count);
/* VektFormatName for wide names: the same, and VEKT_ERR_INVALID unless wide is 1. */
VEK_EXPORT int32_t VEK_CALL GetFormatNameProcExW(VekTagValue host1, VekTagValue host2,
                                                 VekTagValue host3, VekTagValue host4,
                                                 VekTagValue host5, int32_t count,
                                                 const FormatDescription* description,
                                                 VekFillFormatTagsFn fill, int32_t wide);

/* Test switch: the n-th next call (n = 1: the very next) of the function identified by
 * `function` (a VEKT_ORD_* or VEKT_FN_* number) fails: functions returning a handle return
 * null, the others return `status` (VektTagListCreate writes nothing). A failing call does
 * nothing else; the format functions do not call fill. Calls of other functions do not
 * count. One switch is armed at a time: arming replaces the armed one, n = 0 cancels it, and
 * it disarms itself when it fires. Every call counts, whatever its arguments. */
VEK_EXPORT void VEK_CALL VektTestFailCall(uint32_t function, uint32_t n, int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* DERORIDU_H */
