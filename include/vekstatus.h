/* vekstatus.h - the name of a status for messages: the driver's statuses (vekpda.h) and the
 * host library's (deroridu.h), as the constants are named. Header-only, so that the driver's
 * export table stays as it is. */
#ifndef VEKSTATUS_H
#define VEKSTATUS_H

#include "deroridu.h"
#include "vekpda.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VEK_INLINE inline
#elif defined(__GNUC__)
#define VEK_INLINE __inline__
#elif defined(_MSC_VER)
#define VEK_INLINE __inline
#else
#define VEK_INLINE
#endif

/* The constant's name ("ERR_BAD_FORMAT") of a status, or a null pointer for a value without
 * one, which a message then gives as a number. The text is static. */
static VEK_INLINE const char* VekStatusName(int32_t status) {
    static const struct {
        int32_t value;
        const char* name;
    } names[] = {{VEK_OK, "VEK_OK"},
                 {ERR_PAGE_NOT_WRITTEN, "ERR_PAGE_NOT_WRITTEN"},
                 {ERR_READ_SHORT, "ERR_READ_SHORT"},
                 {ERR_BAD_FORMAT, "ERR_BAD_FORMAT"},
                 {ERR_NO_MEMORY, "ERR_NO_MEMORY"},
                 {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER"},
                 {ERR_TAG_MISSING, "ERR_TAG_MISSING"},
                 {ERR_WRITE, "ERR_WRITE"},
                 {ERR_CLOSE, "ERR_CLOSE"},
                 {ERR_CREATE, "ERR_CREATE"},
                 {ERR_DISK_FULL, "ERR_DISK_FULL"},
                 {ERR_INVALID_HANDLE, "ERR_INVALID_HANDLE"},
                 {ERR_ACCESS_DENIED, "ERR_ACCESS_DENIED"},
                 {ERR_FILE_NOT_FOUND, "ERR_FILE_NOT_FOUND"},
                 {ERR_OPEN, "ERR_OPEN"},
                 {ERR_SEEK, "ERR_SEEK"},
                 {ERR_IO, "ERR_IO"},
                 {ERR_END_OF_DATA, "ERR_END_OF_DATA"},
                 {ERR_NO_RESOURCES, "ERR_NO_RESOURCES"},
                 {ERR_DELETE, "ERR_DELETE"},
                 {ERR_LOCK_VIOLATION, "ERR_LOCK_VIOLATION"},
                 {ERR_SHARING_BUFFER_EXCEEDED, "ERR_SHARING_BUFFER_EXCEEDED"},
                 {ERR_READ, "ERR_READ"},
                 {ERR_DRIVER_VERSION, "ERR_DRIVER_VERSION"},
                 {ERR_PAGE_NUMBER, "ERR_PAGE_NUMBER"},
                 {ERR_WIDTH_RANGE, "ERR_WIDTH_RANGE"},
                 {ERR_HEIGHT_RANGE, "ERR_HEIGHT_RANGE"},
                 {VEKT_ERR_INVALID, "VEKT_ERR_INVALID"},
                 {VEKT_ERR_RANGE, "VEKT_ERR_RANGE"},
                 {VEKT_ERR_TYPE, "VEKT_ERR_TYPE"},
                 {VEKT_ERR_NO_MEMORY, "VEKT_ERR_NO_MEMORY"},
                 {VEKT_ERR_DUPLICATE, "VEKT_ERR_DUPLICATE"}};
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (names[i].value == status) {
            return names[i].name;
        }
    }
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* VEKSTATUS_H */
