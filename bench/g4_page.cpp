// g4_page.cpp - the Group 4 page: libtiff encodes it and reads it back, the driver writes it as
// a PDA page.
#include "g4_page.h"

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>

namespace vekbench {

// Produces the Group 4 test page in two forms, a one-strip TIFF and a PDA file holding the same
// encoded bytes. MakeG4Page either draws a small page and encodes it with libtiff or has
// ghostscript render a full one, takes the raw strip out of the TIFF and hands it to WritePda
// without encoding it again. Everything relies on the TIFF having exactly one strip, and an empty
// strip is the sign of failure between these functions.
std::vector<uint8_t> WriteG4Tiff(const std::string& path, const Bitmap& page, uint32_t dpi) {
    // The handler belongs to the whole process, so libtiff's warnings stay off after this call as
    // well.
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
    // Zero is white, matching Bitmap, where a set bit is black.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // As many rows per strip as the page has puts the whole image into one strip, which the check
    // after reopening demands.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // TIFFWriteScanline takes a writable buffer, so each row is copied out of the const page
    // first.
    std::vector<uint8_t> row(page.rowBytes);
    bool ok = true;
    for (uint32_t y = 0; ok && y < page.height; ++y) {
        row.assign(page.bits.begin() + static_cast<ptrdiff_t>(y) * page.rowBytes,
                   page.bits.begin() + static_cast<ptrdiff_t>(y + 1) * page.rowBytes);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // Closing writes out the pending strip and the directory; only then can the file be reopened
    // to fetch the encoded bytes.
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

// mode goes to TIFFOpen unchanged. At most capacity bytes are read, so a longer strip is cut off
// and a result equal to capacity does not prove that the strip was complete.
int64_t ReadTiffStrip(const std::string& path, const char* mode, uint8_t* buffer, size_t capacity) {
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    if (tiff == nullptr) {
        return -1;
    }
    const tmsize_t got = TIFFReadRawStrip(tiff, 0, buffer, static_cast<tmsize_t>(capacity));
    TIFFClose(tiff);
    return got;
}

namespace {

// ghostscript renders the text page into a one-strip Group 4 TIFF at path.
bool RenderTextPage(const std::string& path) {
    // MaxStripSize=0 makes ghostscript put the page into a single strip, as ReadOnlyStrip
    // requires. The single quotes keep paths with spaces whole in the shell.
    const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r300 "
                                "-sPAPERSIZE=a4 -dFIXEDMEDIA -dMaxStripSize=0 '-sOutputFile=" +
                                path + "' '" VEK_BENCH_TEXT_PAGE "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "vekbench: ghostscript (gs) could not render %s\n",
                     VEK_BENCH_TEXT_PAGE);
        return false;
    }
    return true;
}

// The one strip of a TIFF file and the page's size; nothing when it has more strips.
std::vector<uint8_t> ReadOnlyStrip(const std::string& path, uint32_t* width, uint32_t* height) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return {};
    }
    std::vector<uint8_t> strip;
    // The strip count is tested first, so width and height are left untouched for a file with
    // several strips.
    if (TIFFNumberOfStrips(tiff) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1) {
        strip.resize(static_cast<size_t>(TIFFRawStripSize(tiff, 0)));
        if (TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size())) !=
            static_cast<tmsize_t>(strip.size())) {
            // A partial strip is dropped altogether, so the caller needs to test only for an empty
            // result.
            strip.clear();
        }
    }
    TIFFClose(tiff);
    return strip;
}

} // namespace

bool MakeG4Page(const ScratchDir& dir, bool small, G4Page* out) {
    out->tiff = dir.File("page.tif");
    out->pda = dir.File("page.pda");
    if (small) {
        // A strip of an A4 page at 300 dpi, drawn and encoded here.
        out->width = 2480;
        // Enough for two lines of text at this width, which keeps the small run short.
        out->height = 200;
        out->strip = WriteG4Tiff(out->tiff, DrawTextPage(out->width, out->height, 1729), 300);
    } else if (RenderTextPage(out->tiff)) {
        out->strip = ReadOnlyStrip(out->tiff, &out->width, &out->height);
    }
    // Catches every way to get here without data: a failed rendering, a failed encoding or a TIFF
    // with more than one strip.
    if (out->strip.empty()) {
        std::fprintf(stderr, "vekbench: no one-strip Group 4 page in %s\n", out->tiff.c_str());
        return false;
    }
    // Compression 4 names the coding the strip already has, and 300 matches the resolution used on
    // both paths above.
    const PageDescription description{out->width, out->height, 4, 300};
    return WritePda(out->pda, description, out->strip.data(), out->strip.size(), 32768);
}

} // namespace vekbench
