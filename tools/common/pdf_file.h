// pdf_file.h - PDA pages as the pages of a PDF document, through qpdf: CCITT pages embedded as
// their coded bytes, uncompressed pages as compressed 1-bit images.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "page_codec.h"

namespace vektools {

// The filter parameters a CCITT page is embedded with.
struct CcittParameters {
    int32_t k = -1; // -1 Group 4, 0 Group 3 one-dimensional, 1 Group 3 two-dimensional
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool blackIs1 = false;
    bool encodedByteAlign = false;
};
CcittParameters CcittParametersOf(const PageDescription& page, G3Coding g3);

class PdfDocument {
  public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Adds one page as large as the picture at its resolution. Group 3 and Group 4 bytes go in
    // unchanged (fill order 2 bit-reversed) with the CCITT filter; uncompressed bytes become a
    // Flate-compressed image. Throws ToolError ("to-pdf").
    void AddPage(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3);
    size_t pages() const { return pages_; }
    // The whole document. Throws ToolError ("to-pdf").
    std::vector<uint8_t> Bytes();

  private:
    struct State;
    std::unique_ptr<State> state_;
    size_t pages_ = 0;
};

} // namespace vektools
