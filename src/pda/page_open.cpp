// page_open.cpp - page open with the image description in the page's tags, page reset and the
// page's tag list.
#include <new>

#include "deroridu.h"
#include "pda/page.h"
#include "pda/pda_layout.h"
#include "platform.h"

namespace {

// One tag of the description.
struct DescriptionRow {
    uint32_t number;
    uint32_t type;
    uint32_t value;
};

constexpr size_t kDescriptionTags = 10;

constexpr uint32_t kDefaultWidth = 2560;
constexpr uint16_t kDefaultResolution = 300;

// Creates the ten description tags, each into `created` as well; 0 or the host's status.
int32_t DescribePage(PdaPage* page, Tag* created) {
    // In the order the tags are created; values read here, with no call a row.
    const PageInfo& i = *page->pageInfo;
    const DescriptionRow rows[kDescriptionTags] = {
        {TAG_BITS_PER_SAMPLE, VEKT_TYPE_LONG, 1u},
        {TAG_SAMPLES_PER_PIXEL, VEKT_TYPE_LONG, 1u},
        {TAG_X_POSITION, VEKT_TYPE_LONG, i.xPosition},
        {TAG_Y_POSITION, VEKT_TYPE_LONG, i.yPosition},
        {TAG_IMAGE_WIDTH, VEKT_TYPE_LONG, i.width},
        {TAG_IMAGE_LENGTH, VEKT_TYPE_LONG, i.height},
        {TAG_COMPRESSION, VEKT_TYPE_LONG, CompressionCodeOf(i.compressionKind)},
        {TAG_X_RESOLUTION, VEKT_TYPE_RATIONAL, i.xResolution},
        {TAG_Y_RESOLUTION, VEKT_TYPE_RATIONAL, i.yResolution},
        {TAG_FILL_ORDER, VEKT_TYPE_SHORT, i.fillOrder},
    };
    for (const DescriptionRow& row : rows) {
        Tag tag = VektTagCreate(row.number, row.type, 0);
        *created++ = tag;
        const int32_t status = VektTagListAdd(page->tags, tag);
        if (status != 0) {
            return status;
        }
        if (row.type == VEKT_TYPE_RATIONAL) {
            const uint32_t pair[2] = {row.value, 1};
            VektTagSetData(tag, 0, VEKT_TYPE_RATIONAL, 1, pair);
        } else {
            VektTagSetValue(tag, row.value);
        }
        switch (row.number) {
        case TAG_COMPRESSION:
            page->compressionTag = tag;
            break;
        case TAG_IMAGE_WIDTH:
            page->widthTag = tag;
            break;
        case TAG_IMAGE_LENGTH:
            page->heightTag = tag;
            break;
        case TAG_FILL_ORDER:
            page->fillOrderTag = tag;
            break;
        default:
            break;
        }
    }
    return VEK_OK;
}

// Writes the provisional header at the header position and moves the data start behind it.
int32_t WriteProvisionalHeader(PdaDocument* document) {
    int32_t status = PdaSeekTo(document, document->headerPosition);
    if (status != VEK_OK) {
        return status;
    }
    status = PdaWriteHeader(document, document->pageInfo, document->pageInfo);
    if (status < 0) {
        return status;
    }
    document->dataStart = document->currentPosition;
    document->headerLineLength = kPdaHeaderBytes - 1;
    return VEK_OK;
}

// Reads the header of a document whose page was written, from position 0, so that the page is
// read back as stored. On failure nothing the host holds is touched: the stream and the open
// pages stay, the document keeps what it knew of its page and its positions and stays written,
// so that a later page open tries again. Returns 0 or the status, which it records.
int32_t ReadBackWritten(PdaDocument* document) {
    const PageInfo info = *document->pageInfo;
    const int32_t headerPosition = document->headerPosition;
    const int32_t dataStart = document->dataStart;
    const int32_t endPosition = document->endPosition;
    const int32_t headerLineLength = document->headerLineLength;
    int32_t status = PdaSeekTo(document, 0);
    if (status == VEK_OK) {
        status = PdaParseHeader(document);
    }
    if (status != VEK_OK) {
        *document->pageInfo = info;
        document->headerPosition = headerPosition;
        document->dataStart = dataStart;
        document->endPosition = endPosition;
        document->headerLineLength = headerLineLength;
        document->writeMode = 1;
        document->lastStatus = status;
    }
    return status;
}

int32_t FailOpen(PdaDocument* document, PdaPage* page, int32_t status) {
    if (page->tags != nullptr) {
        VektTagListDestroy(page->tags);
    }
    plat::LocalRelease(page);
    document->lastStatus = status;
    return status;
}

} // namespace

void PdaResetDescription(PageInfo* info) {
    *info = PageInfo{};
    info->compressionKind = 0;
    info->width = kDefaultWidth;
    info->xResolution = kDefaultResolution;
    info->yResolution = kDefaultResolution;
    info->fillOrder = 1;
}

extern "C" int32_t VEK_CALL VekPdaPageOpen(PdaDocument* document, PdaPage** pageOut,
                                           int32_t pageNumber, uint32_t flags) {
    if (pageNumber > 1) {
        return ERR_PAGE_NUMBER;
    }
    const bool writing = (flags & VEK_PAGE_WRITE_MASK) != 0;
    if (!writing && document->writeMode == 1 && document->pageWritten == 0 && pageNumber > 0) {
        return ERR_PAGE_NOT_WRITTEN;
    }
    // Without a stream there is nothing to describe or write; the handle field then holds -1
    // or a failed open's status, which no stream function may receive.
    if (document->handle < 0) {
        document->lastStatus = ERR_INVALID_HANDLE;
        return ERR_INVALID_HANDLE;
    }
    if (document->writeMode == 1 && document->pageWritten == 1) {
        const int32_t status = ReadBackWritten(document);
        if (status != VEK_OK) {
            return status;
        }
    }
    void* memory = plat::LocalAllocate(sizeof(PdaPage), false);
    if (memory == nullptr) {
        document->lastStatus = ERR_NO_MEMORY;
        return ERR_NO_MEMORY;
    }
    PdaPage* page = new (memory) PdaPage(); // zero-filled, padding too
    page->links.nextPage = &page->links;
    page->links.prevPage = &page->links;
    page->document = document;
    page->pageInfo = document->pageInfo;
    int32_t status = VektTagListCreate(&page->tags);
    if (status != 0) {
        page->tags = nullptr;
        return FailOpen(document, page, status);
    }
    if (writing) {
        PdaResetDescription(document->pageInfo);
        // A page written on a document that has no header yet gets the provisional header
        // whatever its number, so that the header written at close lands on it and not on
        // the page data.
        if (pageNumber == 1 || document->writeMode == 1) {
            status = WriteProvisionalHeader(document);
            if (status != VEK_OK) {
                return FailOpen(document, page, status);
            }
        }
    }
    Tag created[kDescriptionTags];
    status = DescribePage(page, created);
    if (status != VEK_OK) {
        return FailOpen(document, page, status);
    }
    if (!writing) {
        // The list holds these tags and no others: they are taken from here, not asked for.
        for (size_t index = kDescriptionTags; index-- > 0;) {
            Tag tag = created[index];
            uint32_t tagFlags = 0;
            VektTagGetFlags(tag, &tagFlags);
            VektTagSetFlags(tag, tagFlags & ~static_cast<uint32_t>(VEKT_FLAG_CHANGED));
        }
    }
    page->openFlags = flags;
    page->position = document->dataStart;
    page->startPosition = document->dataStart;
    page->dataEnd = document->dataStart;
    // Newest first: directly after the head.
    page->links.nextPage = document->pages.nextPage;
    page->links.prevPage = &document->pages;
    document->pages.nextPage->prevPage = &page->links;
    document->pages.nextPage = &page->links;
    *pageOut = page;
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaPageReset(PdaPage* page) {
    page->position = page->startPosition;
    page->blockRemaining = 0; // the first block begins with a length field
    return VEK_OK;
}

extern "C" TagList VEK_CALL VekPdaPageTags(PdaPage* page) {
    return page->tags;
}
