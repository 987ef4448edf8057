// page_data.cpp - moving a page's image bytes in framed blocks, fetching tag data held in the
// stream, and page close: end markers, the description compared with the tags, the header
// rewritten when they differ.
#include "deroridu.h"
#include "io/io_dispatch.h"
#include "pda/page.h"
#include "pda/pda_layout.h"
#include "platform.h"

namespace {

constexpr int32_t kCountMask = 0xFFFF; // read and write results carry 16 bits

int32_t Record(PdaDocument* document, int32_t status) {
    document->lastStatus = status;
    return status;
}

// Read and write fail with -1 and the status recorded.
int32_t FailTransfer(PdaDocument* document, int32_t status) {
    Record(document, status);
    return -1;
}

// True when the document holds a stream the page may use.
bool HasStream(const PdaDocument* document) {
    return document->handle >= 0;
}

void Unlink(PdaPage* page) {
    page->links.prevPage->nextPage = page->links.nextPage;
    page->links.nextPage->prevPage = page->links.prevPage;
    page->links.nextPage = &page->links;
    page->links.prevPage = &page->links;
}

void Release(PdaPage* page) {
    Unlink(page);
    if (page->tags != nullptr) {
        VektTagListDestroy(page->tags);
    }
    plat::LocalRelease(page);
}

int32_t FailClose(PdaPage* page, int32_t status) {
    PdaDocument* document = page->document;
    Release(page);
    return Record(document, status);
}

// The tag's 32-bit value; `current` when the tag is gone or its value cannot be read.
uint32_t ValueOr(Tag tag, uint32_t current) {
    VekTagValue value = current;
    if (tag != nullptr) {
        VektTagGetValue(tag, &value);
    }
    return static_cast<uint32_t>(value);
}

// A resolution tag's value, numerator over denominator; `current` when the tag is gone or
// unreadable.
int32_t ResolutionOr(Tag tag, uint16_t current) {
    uint32_t pair[2] = {current, 1};
    if (tag != nullptr) {
        VektTagGetData(tag, 0, VEKT_TYPE_RATIONAL, 1, pair);
    }
    const int32_t numerator = static_cast<int32_t>(pair[0]);
    const int32_t denominator = static_cast<int32_t>(pair[1]);
    return denominator > 1 ? numerator / denominator : numerator;
}

// Takes the host's description from the tags into the block; true when it changed.
bool TakeDescription(PdaPage* page) {
    PageInfo* info = page->pageInfo;
    bool changed = false;
    auto take32 = [&changed](uint32_t& field, uint32_t value) {
        if (value != field) {
            field = value;
            changed = true;
        }
    };
    take32(info->xPosition, ValueOr(VektTagListFind(page->tags, TAG_X_POSITION), info->xPosition));
    take32(info->yPosition, ValueOr(VektTagListFind(page->tags, TAG_Y_POSITION), info->yPosition));
    take32(info->width, ValueOr(page->widthTag, info->width));
    take32(info->height, ValueOr(page->heightTag, info->height));
    const uint32_t fill = ValueOr(page->fillOrderTag, info->fillOrder);
    if (fill != info->fillOrder) {
        info->fillOrder = static_cast<uint8_t>(fill);
        changed = true;
    }
    struct ResolutionRow {
        uint32_t number;
        uint16_t* field;
    };
    const ResolutionRow resolutions[] = {{TAG_X_RESOLUTION, &info->xResolution},
                                         {TAG_Y_RESOLUTION, &info->yResolution}};
    for (const ResolutionRow& row : resolutions) {
        const int32_t value = ResolutionOr(VektTagListFind(page->tags, row.number), *row.field);
        if (static_cast<uint32_t>(value) != *row.field) {
            changed = true;
            if (value != 0) { // a resolution of 0 is noted but not taken
                *row.field = static_cast<uint16_t>(value);
            }
        }
    }
    return changed;
}

} // namespace

extern "C" int32_t VEK_CALL VekPdaPageRead(PdaPage* page, void* buffer, int32_t count) {
    PdaDocument* document = page->document;
    if (count < 0) {
        return FailTransfer(document, ERR_INVALID_PARAMETER);
    }
    if (page->position == -1) {
        return FailTransfer(document, ERR_END_OF_DATA);
    }
    if (!HasStream(document)) {
        return FailTransfer(document, ERR_INVALID_HANDLE);
    }
    if (page->position != 0 && PdaSeekTo(document, page->position) != VEK_OK) {
        return FailTransfer(document, ERR_SEEK);
    }
    // A failed read starts over where this one started, inside the same block.
    const int32_t blockRemainingBefore = page->blockRemaining;
    auto* bytes = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    while (total < count) {
        const int32_t result =
            PdaReadBlock(document, &page->blockRemaining, bytes + total, count - total);
        if (result == ERR_END_OF_DATA) {
            document->currentPosition = -1;
            break;
        }
        if (result < 0) {
            page->blockRemaining = blockRemainingBefore;
            return FailTransfer(document, result);
        }
        total += result;
    }
    page->position = document->currentPosition;
    return total & kCountMask;
}

extern "C" int32_t VEK_CALL VekPdaPageWrite(PdaPage* page, const void* buffer, int32_t count) {
    PdaDocument* document = page->document;
    if (count < 0) {
        return FailTransfer(document, ERR_INVALID_PARAMETER);
    }
    if (!HasStream(document)) {
        return FailTransfer(document, ERR_INVALID_HANDLE);
    }
    if (PdaSeekTo(document, page->position) != VEK_OK) {
        return FailTransfer(document, ERR_SEEK);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int32_t written = 0;
    while (written < count) {
        const int32_t chunk = count - written < kPdaBlockMax ? count - written : kPdaBlockMax;
        char length[kPdaLengthDigits];
        for (int i = kPdaLengthDigits - 1, n = chunk; i >= 0; --i, n /= 10) {
            length[i] = static_cast<char>('0' + n % 10);
        }
        int32_t result = PdaWriteCounted(document, length, kPdaLengthDigits);
        if (result >= 0) {
            result = PdaWriteExact(document, bytes + written, chunk);
        }
        if (result < 0) {
            // Blocks from the page's position on may be partly overwritten: the page's data
            // now ends where this write began, so that close leaves it readable. What the
            // default file functions still hold of this write goes, so that the end markers
            // can follow the data accepted before it.
            if (page->position < page->dataEnd) {
                page->dataEnd = page->position;
            }
            IoDropHeldDefault(document->handle, page->dataEnd);
            return FailTransfer(document, result);
        }
        written += chunk;
    }
    page->position = document->currentPosition;
    if (written > 0) {
        page->dataEnd = page->position; // the page's data ends after the last bytes written
    }
    return written & kCountMask;
}

extern "C" int32_t VEK_CALL VekPdaPageGetData(PdaPage* page, Tag tag, int32_t offset, int32_t type,
                                              int32_t count, void* buffer) {
    uint32_t flags = 0;
    const int32_t flagStatus = VektTagGetFlags(tag, &flags);
    if (flagStatus < 0) {
        return flagStatus;
    }
    if ((flags & VEKT_FLAG_IN_STREAM) == 0) {
        return VektTagGetData(tag, static_cast<uint32_t>(offset), static_cast<uint32_t>(type),
                              static_cast<uint32_t>(count), buffer);
    }
    PdaDocument* document = page->document;
    VekTagValue value = 0;
    VektTagGetValue(tag, &value);
    const int32_t wanted =
        static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(offset));
    if (count < 0) {
        return Record(document, ERR_INVALID_PARAMETER);
    }
    if (!HasStream(document)) {
        return Record(document, ERR_INVALID_HANDLE);
    }
    if (PdaSeekTo(document, wanted) != VEK_OK) {
        return Record(document, ERR_SEEK);
    }
    const int32_t status = PdaReadExact(document, buffer, count);
    return status != VEK_OK ? Record(document, status) : VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaPageClose(PdaPage* page) {
    PdaDocument* document = page->document;
    if (PageWrites(page)) {
        if (!HasStream(document)) {
            return FailClose(page, ERR_INVALID_HANDLE);
        }
        // The markers follow this page's written data, wherever a reset or other handles left
        // the stream.
        if (PdaSeekTo(document, page->dataEnd) != VEK_OK) {
            return FailClose(page, ERR_SEEK);
        }
        const uint8_t markers[2] = {kPdaEndOfPage, kPdaFormFeed};
        const int32_t result = PdaWriteCounted(document, markers, 2);
        if (result < 0) {
            return FailClose(page, result);
        }
        document->pageWritten = 1; // the page is complete once its end markers are written
    }
    PageInfo* info = page->pageInfo;
    const PageInfo stored = *info; // what the stream's header says
    bool rewrite = TakeDescription(page);
    const uint32_t compression =
        ValueOr(page->compressionTag, CompressionCodeOf(info->compressionKind));
    if (CompressionCodeOf(info->compressionKind) != compression) {
        info->compressionKind = kNoCompressionKind;
        for (uint8_t kind = 0; kind < 3; ++kind) {
            if (kCompressionCodes[kind] == compression) {
                info->compressionKind = kind;
                break;
            }
        }
        rewrite = true;
    }
    if (rewrite) {
        if (!HasStream(document)) {
            return FailClose(page, ERR_INVALID_HANDLE);
        }
        // Whatever the outcome, the description later pages report is the one in the stream:
        // the line written, or the header as it stood when none was.
        PageInfo onDisk = stored;
        int32_t result = PdaSeekTo(document, document->headerPosition);
        if (result == VEK_OK) {
            result = PdaRewriteHeader(document, info, &onDisk);
        }
        *info = onDisk;
        if (result < 0) {
            return FailClose(page, result);
        }
        document->pageWritten = 1;
    }
    // The page is on disk only once the bytes the default file functions hold back are there.
    if (HasStream(document)) {
        const int32_t flushed = IoFlushDefault(document->handle);
        if (flushed < 0) {
            return FailClose(page, flushed);
        }
    }
    Release(page);
    // A compression without a kind is written as a record every reader passes over: the page
    // cannot be read back, and the host learns it.
    if (rewrite && info->compressionKind == kNoCompressionKind) {
        return Record(document, ERR_BAD_FORMAT);
    }
    return VEK_OK;
}
