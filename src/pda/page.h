// page.h - the page handle record and the description tables shared by page open and close.
#pragma once

#include "driver/document.h"

struct PdaPage {
    PdaPageLinks links; // first: the record takes part in the document's ring through these
    PdaDocument* document;
    uint32_t openFlags;     // low three bits not all zero: opened for writing
    int32_t position;       // where the next read or write starts; -1 after the end marker
    int32_t startPosition;  // the page's first framed block
    int32_t dataEnd;        // where the page's written data ends: the end markers go here
    int32_t blockRemaining; // bytes of the current block not delivered yet
    PageInfo* pageInfo;     // the document's
    TagList tags;           // the page's own
    Tag compressionTag;
    Tag widthTag;
    Tag heightTag;
    Tag fillOrderTag;
};

inline PdaPage* PageOf(PdaPageLinks* links) {
    return reinterpret_cast<PdaPage*>(links);
}

inline bool PageWrites(const PdaPage* page) {
    return (page->openFlags & VEK_PAGE_WRITE_MASK) != 0;
}

// TIFF compression values of the compression kinds 0, 1, 2.
constexpr uint32_t kCompressionCodes[3] = {1, 3, 4};
constexpr uint8_t kNoCompressionKind = 3; // a description naming a compression without a kind

// The TIFF compression of a kind; 0 (no TIFF compression) for kinds without one, so that
// open and close agree on them.
inline uint32_t CompressionCodeOf(uint8_t kind) {
    return kind < 3 ? kCompressionCodes[kind] : 0;
}

// The description of a page about to be written.
void PdaResetDescription(PageInfo* info);
