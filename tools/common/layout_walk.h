// layout_walk.h - the records of a PDA stream exactly as stored, for dump, info and verify:
// header lines, extension blocks, framed blocks and end markers with their offsets. The walk
// reads through the document's I/O table as the driver's parser and page reads do, byte for
// byte, so that it shows what the driver meets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vektools {

constexpr size_t kExtensionContentShown = 32; // bytes of an extension block's content kept

struct LayoutExtension {
    int32_t offset;      // of its ","
    int32_t length;      // content bytes
    std::string content; // the first kExtensionContentShown bytes of the content
};

struct LayoutBlock {
    int32_t offset;       // of its length field; the data follows the four digits
    int32_t length;       // data bytes; 0 for a length field that is not four digits
    std::string badField; // such a length field as read; empty for a good one
};

struct LayoutRecord {
    int32_t offset = 0;    // of its kind character, or of its form-feed byte
    bool formFeed = false; // a record without a header line
    std::string line;      // the line proper: kind character and digits, as read
    std::vector<LayoutExtension> extensions;
    char kind = 0; // '0' to '3' as the driver takes it ("ZP" makes '3'); 0 for a form feed
    bool markedSkip = false; // an extension block "ZP" made it kind 3
    int32_t lineFeed = -1;   // offset of the LF ending the header; -1 for a form feed
    std::vector<LayoutBlock> blocks;
    int64_t dataBytes = 0;
    int32_t endOfPage = -1; // offset of the end-of-page byte; -1 when not reached

    bool IsPage() const { return kind != '3'; }
    // Length fields that are not four digits: the block reader skips them, a writer never
    // makes them.
    size_t BadLengthFields() const;
};

struct LayoutScan {
    std::vector<LayoutRecord> records; // kind-3 records, then the page record when reached
    int32_t streamLength = -1;         // as the seek to the end reported it
    int32_t endOfDocument = -1;        // the form feed after the page's end marker; -1 when none
    int32_t trailingBytes = 0;         // bytes after the page (and its form feed), never read
    int32_t status = 0;                // 0, or the status that stopped the walk
    int32_t statusOffset = -1;         // where the element that stopped the walk begins
};

// Opens `name` read-only through a new document's default I/O table, as document open does,
// without parsing it, and walks its layout from position 0 up to the end of the page record,
// then looks for the form feed that ends the document. Throws ToolError ("open") when the
// stream cannot be opened; a layout fault is in the scan's status.
LayoutScan WalkPdaLayout(const std::string& name);

} // namespace vektools
