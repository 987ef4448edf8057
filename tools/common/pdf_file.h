// pdf_file.h - PDA pages as the pages of a PDF document, through qpdf: CCITT pages embedded as
// their coded bytes, uncompressed pages as compressed 1-bit images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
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

// Hands the page's stored bytes, in order and in pieces of any size, to `put`; called when the
// document is written, so that no page needs to be held until then. Throws ToolError.
using PageBytes = std::function<void(const std::function<void(const uint8_t*, size_t)>& put)>;

// What a PDF says of itself, in its document information and its XMP metadata alike.
struct PdfMetadata {
    std::string title; // UTF-8, or bytes made so; empty: none
    std::string author;
    std::string subject;
    std::string keywords;
    std::string producer;
    int64_t time = 0;        // creation and modification, seconds since 1970 (UTC)
    std::string imageCoding; // how the images are coded, as the ImageCoding entry says
    // PDF/A-2b: the XMP metadata names the part and conformance, and an output intent embeds
    // this ICC profile (of gray, one component). Empty: a plain PDF.
    std::string pdfaGrayProfile;
};

class PdfDocument {
  public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Adds one page as large as the picture at its resolution, its bytes given by `bytes` as
    // the document is written. Group 3 and Group 4 bytes go in unchanged (fill order 2
    // bit-reversed) with the CCITT filter; uncompressed bytes become a Flate-compressed image.
    // Throws ToolError ("to-pdf").
    void AddPage(const PageDescription& page, PageBytes bytes, G3Coding g3);
    size_t pages() const { return pages_; }
    // The document information, the XMP metadata and, for PDF/A, the output intent.
    void SetMetadata(const PdfMetadata& metadata);
    // The document written to `file`, each page's image as it is reached. Throws ToolError
    // ("to-pdf"), or whatever a page's bytes throw.
    void Write(std::FILE* file);

  private:
    struct State;
    std::unique_ptr<State> state_;
    size_t pages_ = 0;
};

} // namespace vektools
