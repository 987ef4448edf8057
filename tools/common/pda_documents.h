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

// The resolutions a PDA header carries: a page stored at d dpi keeps the divisor 1200 / d
// (truncated) and reads back as 1200 / divisor; only values that come back unchanged are
// stored, one for both directions.
bool StorableResolution(uint32_t dpi);
// The storable resolution nearest to `dpi`.
uint32_t StoredResolution(double dpi);

// A document open for reading with its page, step by step: open, the data, close. One thread
// at a time may use it.
class PdaPageReader {
  public:
    // Opens `name` (a file, a URL or a "mem:" name, bytes as given) for reading only, never
    // creating it, opens page 1 and reads its description. Throws ToolError naming the
    // operation and the driver's status (an open failure with the system's reason).
    explicit PdaPageReader(const std::string& name);
    // Closes what is still open, and ignores a failure: Close() is the call that reports one.
    ~PdaPageReader();
    PdaPageReader(const PdaPageReader&) = delete;
    PdaPageReader& operator=(const PdaPageReader&) = delete;

    const PageDescription& description() const { return description_; }
    // The page data up to the end marker, read once. Throws ToolError ("read").
    std::vector<uint8_t> ReadData();
    // Closes the page and the document. Throws ToolError ("page close", "close"); a second
    // call does nothing.
    void Close();

  private:
    struct Handles;
    Handles* handles_;
    PageDescription description_;
};

// Opens `name` as PdaPageReader does and reads the description and the page data up to the end
// marker, then closes it. Throws ToolError as PdaPageReader does.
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
