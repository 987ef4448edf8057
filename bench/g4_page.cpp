// g4_page.cpp - the Group 4 page: libtiff encodes it and reads it back, the driver writes it as
// a PDA page.
#include "g4_page.h"

#include <tiffio.h>

namespace vekbench {

std::vector<uint8_t> WriteG4Tiff(const std::string& path, const Bitmap& page, uint32_t dpi) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        return {};
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(page.rowBytes);
    bool ok = true;
    for (uint32_t y = 0; ok && y < page.height; ++y) {
        row.assign(page.bits.begin() + static_cast<ptrdiff_t>(y) * page.rowBytes,
                   page.bits.begin() + static_cast<ptrdiff_t>(y + 1) * page.rowBytes);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    if (!ok) {
        return {};
    }
    tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr || TIFFNumberOfStrips(tiff) != 1) {
        if (tiff != nullptr) {
            TIFFClose(tiff);
        }
        return {};
    }
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFRawStripSize(tiff, 0)));
    const tmsize_t got =
        TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    if (got != static_cast<tmsize_t>(strip.size())) {
        return {};
    }
    return strip;
}

int64_t ReadTiffStrip(const std::string& path, uint8_t* buffer, size_t capacity) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return -1;
    }
    const tmsize_t got = TIFFReadRawStrip(tiff, 0, buffer, static_cast<tmsize_t>(capacity));
    TIFFClose(tiff);
    return got;
}

bool MakeG4Page(const ScratchDir& dir, bool small, G4Page* out) {
    // A4 at 300 dpi; the smoke page is a strip of it.
    const uint32_t width = 2480;
    const uint32_t height = small ? 200 : 3508;
    const Bitmap page = DrawTextPage(width, height, 1729);
    out->tiff = dir.File("page.tif");
    out->pda = dir.File("page.pda");
    out->strip = WriteG4Tiff(out->tiff, page, 300);
    if (out->strip.empty()) {
        return false;
    }
    const PageDescription description{width, height, 4, 300};
    return WritePda(out->pda, description, out->strip.data(), out->strip.size(), 32768);
}

} // namespace vekbench
