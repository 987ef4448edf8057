// pda_documents.h - PDA documents through the driver's entries, as a host reads and writes
// them.
#pragma once

#include <cstdint>
#include <memory>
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

// A document open for reading with its page, step by step, so that a page need not be held
// whole: open, the data whole or a piece at a time, close. One thread at a time may use it.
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
    // Up to `size` bytes of page data; fewer only at the end marker. Throws ToolError ("read").
    size_t Read(uint8_t* to, size_t size);
    // The page data not read yet, up to the end marker, which is checked. Throws ToolError
    // ("read").
    std::vector<uint8_t> ReadData();
    // Passes over the page data not read yet, a piece at a time, and checks the end marker;
    // the count of bytes passed over. Throws ToolError ("read").
    uint64_t Skip();
    // Closes the page and the document. Throws ToolError ("page close", "close"); a second
    // call does nothing.
    void Close();
    // Passes over what is left, checks the end marker, and closes.
    void Finish();

  private:
    void CheckEndMarker();
    struct State;
    std::unique_ptr<State> state_;
    PageDescription description_;
};

// The page data the reader has not given yet, to its end; the reader is then finished.
std::vector<uint8_t> ReadRest(PdaPageReader& reader);

// The rows of an uncompressed page read from its data one at a time into `sink`, as
// DecodeRows gives them, and the reader finished: memory holds a row, never the page. Throws
// ToolError (operation) when the data ends before the last row. Returns the count of bytes
// after the last row.
uint64_t ReadUncompressedRows(PdaPageReader& reader, const RowSink& sink, Progress* progress,
                              const char* operation);

// Opens `name` as PdaPageReader does and reads the description and the page data up to the end
// marker, then closes it. Throws ToolError as PdaPageReader does.
PdaPageContents ReadPdaPage(const std::string& name);

// The document's bytes as the driver writes one page: the description in the page's tags, the
// bytes in chunks. The driver writes into an in-memory file, so that nothing reaches a file
// until the whole document is made. Throws ToolError as ReadPdaPage does.
std::vector<uint8_t> MakePdaDocument(const PageDescription& description,
                                     const std::vector<uint8_t>& data);

class OutputFile;

// A page written through the driver into an output a piece at a time, never held: the driver
// writes the document through an I/O table of this tool onto the output's own (temporary)
// file. An output written in place (standard output, a device, a pipe) cannot take the header
// the driver rewrites at page close, so the document is then made in memory and written whole
// by Finish. One thread at a time may use a writer; writers of different outputs may run on
// different threads.
class PdaPageWriter {
  public:
    // Opens the document and its page and describes it. Throws ToolError ("create",
    // "page open", "describe").
    PdaPageWriter(OutputFile& output, const PageDescription& description);
    ~PdaPageWriter();
    PdaPageWriter(const PdaPageWriter&) = delete;
    PdaPageWriter& operator=(const PdaPageWriter&) = delete;

    // The page data's next bytes. Throws ToolError ("write": the system's reason when the
    // output refused them).
    void Write(const uint8_t* bytes, size_t size);
    // Closes the page and the document; the output is then whole, for its owner to commit.
    // Throws ToolError ("page close", "close", "write").
    void Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The page written to the local file `name` (or "-") as PdaPageWriter writes it, through a
// temporary file.
void WritePdaPage(const std::string& name, const PageDescription& description,
                  const std::vector<uint8_t>& data);

} // namespace vektools
