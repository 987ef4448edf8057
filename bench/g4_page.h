// g4_page.h - the Group 4 page of the per-page figures: the bench's text page rendered by
// ghostscript as a one-strip Group 4 TIFF at 300 dpi (a drawn strip of a page, encoded by
// libtiff, for smoke runs), written again as a PDA page through the driver, and libtiff's read
// of that strip in either of its modes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"

namespace vekbench {

// Encodes the page as CCITT Group 4 into a one-strip TIFF at path. The strip's bytes, or
// nothing on failure.
std::vector<uint8_t> WriteG4Tiff(const std::string& path, const Bitmap& page, uint32_t dpi);

// libtiff's road for one page: open the TIFF with TIFFOpen `mode` ("r" maps the file, "rm"
// reads it), read its one strip raw into buffer, close. The strip's bytes, or -1.
int64_t ReadTiffStrip(const std::string& path, const char* mode, uint8_t* buffer, size_t capacity);

// The A4 page at 300 dpi in both forms: `tiff` and `pda` hold the same Group 4 bytes, `strip`.
struct G4Page {
    std::string tiff;
    std::string pda;
    std::vector<uint8_t> strip;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Makes both files in dir; false on failure (with a message). `small` makes a tiny drawn page
// for smoke runs, which need no ghostscript.
bool MakeG4Page(const ScratchDir& dir, bool small, G4Page* out);

} // namespace vekbench
