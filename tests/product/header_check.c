/* header_check.c - the public headers as a C host includes them, compiled in every C standard
 * with warnings as errors: each entry type agrees with its export (a mismatch is an
 * incompatible-pointer error), and the status names are at hand. */
#include "deroridu.h"
#include "veklocn.h"
#include "vekpda.h"
#include "vekramn.h"
#include "vekstatus.h"
#include "vektypes.h"

struct Entries {
    VekIFSetupFn setup;
    VekIFSetupExFn setupEx;
    VekPdaGetNameFn getName;
    VekPdaNewFn create;
    VekPdaNew2Fn create2;
    VekPdaFreeFn release;
    VekPdaErrorFn error;
    VekPdaDocOpenFn docOpen;
    VekPdaDocCloseFn docClose;
    VekPdaDocTagsFn docTags;
    VekPdaDocPageCountFn pageCount;
    VekPdaDocPageCheckFn pageCheck;
    VekPdaDocPageMoveFn pageMove;
    VekPdaDocPageDeleteFn pageDelete;
    VekPdaPageOpenFn pageOpen;
    VekPdaPageResetFn pageReset;
    VekPdaPageCloseFn pageClose;
    VekPdaPageTagsFn pageTags;
    VekPdaPageReadFn pageRead;
    VekPdaPageWriteFn pageWrite;
    VekPdaPageGetDataFn pageGetData;
    VekPdaSetIOFnsFn setIOFns;
    VekPdaSetIOFnsFn setIOFnsW;
    VekPdaGetIOFnsFn getIOFns;
    VekPdaGetIOFnsFn getIOFnsW;
    VekPdaGetFormatCountFn formatCount;
    VekPdaGetFormatNameFn formatName;
    VekPdaGetFormatNameFn formatNameW;
};

const struct Entries kEntries = {
    VekIFSetup,        VekIFSetupEx,         VekPdaGetName,       VekPdaNew,
    VekPdaNew2,        VekPdaFree,           VekPdaError,         VekPdaDocOpen,
    VekPdaDocClose,    VekPdaDocTags,        VekPdaDocPageCount,  VekPdaDocPageCheck,
    VekPdaDocPageMove, VekPdaDocPageDelete,  VekPdaPageOpen,      VekPdaPageReset,
    VekPdaPageClose,   VekPdaPageTags,       VekPdaPageRead,      VekPdaPageWrite,
    VekPdaPageGetData, VekPdaSetIOFns,       VekPdaSetIOFnsW,     VekPdaGetIOFns,
    VekPdaGetIOFnsW,   VekPdaGetFormatCount, VekPdaGetFormatName, VekPdaGetFormatNameW};

const char* NameOf(int32_t status) {
    return VekStatusName(status);
}
