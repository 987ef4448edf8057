// pda_documents.h - PDA documents through the driver's entries, as a host reads and writes
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page_codec.h"

namespace vektools {

class Progress;

struct PdaPageContents {
    PageDescription description;
    std::vector<uint8_t> data; // the page's bytes with their framing removed
};

// Opens `name` (a file, a URL or a "mem:" name, bytes as given) for reading only, never
// creating it, and reads the description and the page data up to the end marker. Throws
// ToolError naming the operation and the driver's status (an open failure with the system's
// reason).
PdaPageContents ReadPdaPage(const std::string& name);

// The document's bytes as the driver writes one page: the description in the page's tags, the
// bytes in chunks. The driver writes into an in-memory file, so that nothing reaches a file
// until the whole document is made. Throws ToolError as ReadPdaPage does.
std::vector<uint8_t> MakePdaDocument(const PageDescription& description,
                                     const std::vector<uint8_t>& data);

// MakePdaDocument written to the local file `name` (or "-"), through a temporary file.
void WritePdaPage(const std::string& name, const PageDescription& description,
                  const std::vector<uint8_t>& data);

} // namespace vektools
