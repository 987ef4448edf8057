/* msvc_caller.c - a host built by another toolchain: compiled for the MSVC ABI without a C
 * runtime and linked against the shipped .lib import libraries. It writes a page under a memory
 * name through the driver and takes the file out of the memory-stream library; the exit status
 * names the first step that failed (0: none). */
#include "deroridu.h"
#include "veklocn.h"
#include "vekpda.h"
#include "vekramn.h"

enum {
    STEP_SETUP = 1,
    STEP_NAME,
    STEP_NEW,
    STEP_OPEN,
    STEP_PAGE_OPEN,
    STEP_PAGE_WRITE,
    STEP_PAGE_CLOSE,
    STEP_TAKE,
    STEP_FREE,
    STEP_TRANSLATION
};

#define PAGE_BYTES 100

int mainCRTStartup(void) {
    static const char kName[] = "mem:msvc.pda";
    static const char kFormatName[] = "Calera (*.PDA)";
    VekEntryPoint table[VEK_SLOT_COUNT];
    char formatName[32];
    unsigned char data[PAGE_BYTES];
    int32_t value = 0;
    int32_t size = 0;
    void* taken = 0;
    PdaDocument* document = 0;
    PdaPage* page = 0;
    int i;

    if (VekIFSetupEx(&value, table, VEK_SLOT_COUNT) != 0 || value != VEK_SETUP_VALUE) {
        return STEP_SETUP;
    }
    if (VekPdaGetName(formatName) != 0) {
        return STEP_NAME;
    }
    for (i = 0; i < (int)sizeof kFormatName; ++i) {
        if (formatName[i] != kFormatName[i]) {
            return STEP_NAME;
        }
    }
    /* the document through the table, the rest through the exports */
    if (((VekPdaNewFn)table[VEK_SLOT_NEW])(&document) != 0) {
        return STEP_NEW;
    }
    VektTagSetData(VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                   sizeof kName - 1, kName);
    if (VekPdaDocOpen(document) != 0) {
        return STEP_OPEN;
    }
    if (VekPdaPageOpen(document, &page, 1, 1) != 0) {
        return STEP_PAGE_OPEN;
    }
    for (i = 0; i < PAGE_BYTES; ++i) {
        data[i] = (unsigned char)i;
    }
    if (VekPdaPageWrite(page, data, PAGE_BYTES) != PAGE_BYTES) {
        return STEP_PAGE_WRITE;
    }
    if (VekPdaPageClose(page) != 0 || VekPdaDocClose(document) != 0) {
        return STEP_PAGE_CLOSE;
    }
    if (VekramnTake(L"mem:msvc.pda", &taken, &size) != 0 || size <= PAGE_BYTES) {
        return STEP_TAKE;
    }
    VekramnRelease(taken);
    if (VekPdaFree(document) != 0) {
        return STEP_FREE;
    }
    if (VeklSetTranslation("Calera (*.PDA)", "Calera-Seiten (*.PDA)") != 0 ||
        VekPdaGetName(formatName) != 0 || formatName[6] != '-') {
        return STEP_TRANSLATION;
    }
    VeklClearTranslations();
    return 0;
}
