// pda_scan.h - walks the records of a PDA stream exactly as stored, for tools that show the
// layout: header lines, extension blocks, framed blocks and end markers, with their offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/document.h"

constexpr int kPdaScanContentShown = 32; // bytes of an extension block's content kept for display

struct PdaScanExtension {
    int32_t offset;      // of its ","
    int32_t length;      // content bytes
    std::string content; // the first kPdaScanContentShown bytes of the content
};

struct PdaScanBlock {
    int32_t offset;       // of its length field; the data follows the four digits
    int32_t length;       // data bytes; 0 for a length field that is not four digits
    std::string badField; // such a length field as read; empty for a good one
};

struct PdaScanRecord {
    int32_t offset = 0;    // of its kind character, or of its form-feed byte
    bool formFeed = false; // a record without a header line
    std::string line;      // the line proper: kind character and digits, as read
    std::vector<PdaScanExtension> extensions;
    char kind = 0; // '0' to '3' as the driver takes it ("ZP" makes '3'); 0 for a form feed
    bool markedSkip = false; // an extension block "ZP" made it kind 3
    int32_t lineFeed = -1;   // offset of the LF ending the header; -1 for a form feed
    std::vector<PdaScanBlock> blocks;
    int64_t dataBytes = 0;
    int32_t endOfPage = -1; // offset of the end-of-page byte; -1 when not reached

    bool IsPage() const { return kind != '3'; }
};

struct PdaScan {
    std::vector<PdaScanRecord> records; // kind-3 records, then the page record when reached
    int32_t streamLength = -1;          // as the seek to the end reported it
    int32_t endOfDocument = -1;         // the form feed after the page's end marker; -1 when none
    int32_t trailingBytes = 0;          // bytes after the page (and its form feed), never read
    int32_t status = 0;                 // 0, or the status that stopped the walk
    int32_t statusOffset = -1;          // where the element that stopped the walk begins
};

// Reads the open stream of `document` from position 0 as the header parser and the page reads
// do, record by record up to the end of the page record, then looks for the form feed that
// ends the document. Never changes the document's description or data start; moves its
// current position. Returns scan->status.
int32_t PdaScanLayout(PdaDocument* document, PdaScan* scan);
