// g4_page.h - the Group 4 page of the per-page figures: encoded by libtiff into a one-strip
// TIFF file, written again as a PDA page through the driver, and libtiff's read of that strip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"

namespace vekbench {

// Encodes the page as CCITT Group 4 into a one-strip TIFF at path. The strip's bytes, or
// nothing on failure.
std::vector<uint8_t> WriteG4Tiff(const std::string& path, const Bitmap& page, uint32_t dpi);

// libtiff's road for one page: open the TIFF, read its one strip raw into buffer, close. The
// strip's bytes, or -1.
int64_t ReadTiffStrip(const std::string& path, uint8_t* buffer, size_t capacity);

// The A4 page at 300 dpi in both forms: `tiff` and `pda` hold the same Group 4 bytes, `strip`.
struct G4Page {
    std::string tiff;
    std::string pda;
    std::vector<uint8_t> strip;
};

// Makes both files in dir; false on failure. `small` makes a tiny page for smoke runs.
bool MakeG4Page(const ScratchDir& dir, bool small, G4Page* out);

} // namespace vekbench
