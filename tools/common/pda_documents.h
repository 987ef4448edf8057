// pda_documents.h - PDA documents through the driver's entries, as a host reads and writes
// them, and the stored layout through the driver's own layout walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page_codec.h"
#include "pda/pda_scan.h"

namespace vektools {

class Progress;

struct PdaPageContents {
    PageDescription description;
    std::vector<uint8_t> data; // the page's bytes with their framing removed
    int32_t blocks = -1;       // framed blocks of the page; -1 when not counted
};

// Opens `name` (a file, a URL or a "mem:" name) for reading only, never creating it, reads the
// description and the page data up to the end marker, and with countBlocks walks the layout
// for the number of blocks. Throws ToolError naming the operation and the driver's status.
PdaPageContents ReadPdaPage(const std::string& name, bool countBlocks,
                            Progress* progress = nullptr);

// Creates `name`, replacing a file of that name, and writes one page: the description in the
// page's tags, the bytes in chunks. Throws ToolError as ReadPdaPage does.
void WritePdaPage(const std::string& name, const PageDescription& description,
                  const std::vector<uint8_t>& data, Progress* progress = nullptr);

// Opens `name` for reading without parsing it and walks its layout. Throws ToolError ("open")
// when it cannot be opened; a layout fault is in the scan's status.
PdaScan ScanPdaLayout(const std::string& name);

} // namespace vektools
