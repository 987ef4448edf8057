/* veklocn.h - the string library: the localised form of an English text, English unless the
 * host installed a translation for it. The driver binds to it by ordinal on Windows. */
#ifndef VEKLOCN_H
#define VEKLOCN_H

#include "vektypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Export ordinals; the driver imports these by number. */
enum {
    VEKL_ORD_FIND_TEXT = 64,
    VEKL_ORD_COPY_TEXT = 67,
    VEKL_ORD_COPY_LOCALISED = 70,
    VEKL_ORD_TEXT_LENGTH = 71
};

/* Statuses of the string library. */
enum {
    VEKL_ERR_INVALID = -1,  /* a null English text */
    VEKL_ERR_NO_MEMORY = -4 /* the translation could not be stored */
};

/* Texts are NUL-terminated narrow texts in the ANSI code page; a null English text counts as
 * the empty text. Every text the library hands out stays valid while the library is loaded,
 * even after its translation is replaced or removed. Calls may come from any thread. */

/* The translation of english, or null when there is none. *size (when size is not null) is
 * always set: the bytes of the text to use, the translation or english itself, terminator
 * included. */
VEK_EXPORT const char* VEK_CALL VeklFindText(const char* english, int32_t* size);
/* Copies text into destination, at most size bytes with the terminator: a longer text is cut
 * and still terminated. Nothing is copied when size < 1. Returns destination. */
VEK_EXPORT char* VEK_CALL VeklCopyText(char* destination, const char* text, int32_t size);
/* The length of the localised form of english, without the terminator. */
VEK_EXPORT int32_t VEK_CALL VeklTextLength(const char* english);
/* Copies the localised form of english into destination as VeklCopyText does and returns
 * destination; with a null destination or size < 1 returns the library's own text. */
VEK_EXPORT const char* VEK_CALL VeklCopyLocalised(char* destination, const char* english,
                                                  int32_t size);

/* ---- Installing translations (by name only) ---- */

/* From now on english reads as translation; a null translation gives english back its own
 * form. 0, VEKL_ERR_INVALID or VEKL_ERR_NO_MEMORY (nothing changed). */
VEK_EXPORT int32_t VEK_CALL VeklSetTranslation(const char* english, const char* translation);
/* Removes every translation. */
VEK_EXPORT void VEK_CALL VeklClearTranslations(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKLOCN_H */
