// document.cpp - document handles: creation around a new or a given tag list, release, and the
// two questions a host may ask of a handle (last status, tag list).
#include <new>

#include "deroridu.h"
#include "driver/document.h"
#include "io/io_table.h"
#include "platform.h"

namespace {

// The open tags of a new document, in the order they are created; values are set in the same
// order, the file name excepted.
struct OpenTagRow {
    uint32_t number;
    uint32_t type;
    bool hasValue;
    VekTagValue value;
};

constexpr OpenTagRow kOpenTags[] = {
    {TAG_FILE_NAME, VEKT_TYPE_ASCII, false, 0},
    {TAG_OPEN_MODE, VEKT_TYPE_LONG, true, VEK_OPEN_MODE_DEFAULT},
    {TAG_SIGNATURE, VEKT_TYPE_LONG, true, VEK_SIGNATURE_VEKV},
    {TAG_BASE_LOCATION, VEKT_TYPE_LONG, true, 0},
    {TAG_OPEN_FLAGS, VEKT_TYPE_LONG, true, VEK_OPEN_FLAGS_DEFAULT},
};

constexpr size_t kOpenTagCount = sizeof kOpenTags / sizeof kOpenTags[0];

} // namespace

extern "C" int32_t VEK_CALL VekPdaNew(PdaDocument** document) {
    TagList list = nullptr;
    int32_t status = VektTagListCreate(&list);
    if (status != 0) {
        return status;
    }
    Tag openTags[kOpenTagCount];
    for (size_t i = 0; i < kOpenTagCount; ++i) {
        openTags[i] = VektTagCreate(kOpenTags[i].number, kOpenTags[i].type, 0);
        status = VektTagListAdd(list, openTags[i]);
        if (status != 0) {
            VektTagListDestroy(list);
            return status;
        }
    }
    // The tags just added, not looked up again: the list holds them and no others.
    for (size_t i = 0; i < kOpenTagCount; ++i) {
        if (kOpenTags[i].hasValue) {
            VektTagSetValue(openTags[i], kOpenTags[i].value);
        }
    }
    PdaDocument* created = nullptr;
    status = VekPdaNew2(&created, list);
    if (status != 0) {
        VektTagListDestroy(list);
        return status;
    }
    created->ownsTags = 1;
    *document = created;
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaNew2(PdaDocument** document, TagList tags) {
    void* memory = plat::LocalAllocate(sizeof(PdaDocument), false);
    if (memory == nullptr) {
        return ERR_NO_MEMORY;
    }
    PdaDocument* created = new (memory) PdaDocument(); // zero-filled, padding too
    created->handle = -1;
    created->pages.nextPage = &created->pages;
    created->pages.prevPage = &created->pages;
    created->tags = tags;
    // Zero-filled, so that no path can show a host uninitialised memory.
    void* info = plat::LocalAllocate(sizeof(PageInfo), false);
    if (info == nullptr) {
        VekPdaDocClose(created);
        plat::LocalRelease(created);
        return ERR_NO_MEMORY;
    }
    created->pageInfo = new (info) PageInfo();
    created->pageInfo->fillOrder = 1; // what a header without fields then describes: TIFF's default
    created->defaultFnsInUse = 1;
    created->ioFns = IoDefaultWideTable();
    *document = created;
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaFree(PdaDocument* document) {
    VekPdaDocClose(document);
    if (document->tags != nullptr && document->ownsTags == 1) {
        VektTagListDestroy(document->tags);
    }
    if (document->pageInfo != nullptr) {
        plat::LocalRelease(document->pageInfo);
    }
    plat::LocalRelease(document);
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaError(PdaDocument* document) {
    return document->lastStatus;
}

extern "C" TagList VEK_CALL VekPdaDocTags(PdaDocument* document) {
    return document->tags;
}
