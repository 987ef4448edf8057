/* vektypes.h - definitions shared by the driver and host interfaces: calling convention,
 * export marker, wide characters, tag values, tag types and tag flags. */
#ifndef VEKTYPES_H
#define VEKTYPES_H

#include <stddef.h>
#include <stdint.h>

/* Every export, table slot and host function uses this calling convention: stdcall on 32-bit
 * Windows (callee removes the arguments), the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define VEK_CALL __stdcall
#else
#define VEK_CALL
#endif

/* Marks a function as exported. Windows builds list their exports in .def files. */
#if defined(_WIN32)
#define VEK_EXPORT
#elif defined(__GNUC__)
#define VEK_EXPORT __attribute__((visibility("default")))
#else
#define VEK_EXPORT
#endif

/* UTF-16 text on every target. */
#if defined(_WIN32)
typedef wchar_t VekWChar;
#elif defined(__cplusplus)
typedef char16_t VekWChar;
#else
#include <uchar.h>
typedef char16_t VekWChar;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A tag's value: 32 bits on 32-bit builds, pointer-wide elsewhere, so that a tag can hold the
 * address of a text (the base location) on every target. */
typedef uintptr_t VekTagValue;

/* Opaque host handles. */
typedef struct VektTagListRecord* TagList;
typedef struct VektTagRecord* Tag;

/* Tag type codes (TIFF field types, plus the two text kinds). */
enum {
    VEKT_TYPE_ASCII = 2,    /* narrow text, one byte per element */
    VEKT_TYPE_SHORT = 3,    /* 16-bit unsigned */
    VEKT_TYPE_LONG = 4,     /* 32-bit unsigned */
    VEKT_TYPE_RATIONAL = 5, /* two 32-bit words: numerator, denominator */
    VEKT_TYPE_WIDE = 7      /* UTF-16 text, one unit per element */
};

/* Tag flag bits. */
enum {
    VEKT_FLAG_CHANGED = 0x4,   /* the value or data was set */
    VEKT_FLAG_IN_STREAM = 0x8, /* the value is the stream offset of the tag's data */
    VEKT_FLAG_WIDE_TEXT = 0x10 /* the text is UTF-16 */
};

#ifdef __cplusplus
}
#endif

#endif /* VEKTYPES_H */
