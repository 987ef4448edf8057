// document.h - the document handle record, the page description block it owns, and the ring
// of open pages.
#pragma once

#include <cstdint>

#include "vekpda.h"

// Links shared by the ring's head (inside the document) and every open page, so that the
// head takes part in the ring as a node.
struct PdaPageLinks {
    PdaPageLinks* nextPage;
    PdaPageLinks* prevPage;
};

// The description of a document's page, carried between the layout and the host's tags.
struct PageInfo {
    uint8_t compressionKind; // 0 none, 1 CCITT Group 3, 2 CCITT Group 4, 3 no kind, 155 none read
    uint32_t xPosition;      // picture elements
    uint32_t yPosition;
    uint32_t width;
    uint32_t height;
    uint16_t xResolution; // dots per inch
    uint16_t yResolution;
    uint8_t fillOrder; // TIFF FillOrder
};

struct PdaDocument {
    IoHandle handle;         // the open stream; negative while none is open
    int32_t currentPosition; // the stream position as last known; -1: none valid
    int32_t headerPosition;  // where the page record's header begins
    int32_t dataStart;       // where the page's first framed block begins
    int32_t endPosition;     // the stream length, raised by writes beyond it
    int32_t lastStatus;      // the most recent recorded failure
    PageInfo* pageInfo;      // owned
    PdaPageLinks pages;      // ring of open pages, newest first
    TagList tags;
    uint32_t ownsTags;
    uint32_t writeMode;
    uint32_t pageWritten;
    IOFns ioFns;
    uint32_t defaultFnsInUse;
    int32_t headerLineLength; // characters of the header line proper at headerPosition
};

// True when the ring of open pages holds no page.
inline bool PdaNoPagesOpen(const PdaDocument* document) {
    return document->pages.nextPage == &document->pages &&
           document->pages.prevPage == &document->pages;
}
