// tiff_files.h - TIFF files as the tools take them in: the description and either the one
// strip's bytes, to copy, or the decoded picture; and writing byte images to files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "page_codec.h"
#include "tiff_support.h"

namespace vektools {

class Progress;

// The first image of a bi-level TIFF file.
class TiffInput {
  public:
    // Throws ToolError ("read") when the file cannot be read or is not bi-level.
    explicit TiffInput(const std::string& path);

    // The file's compression, size, fill order; resolution in dots per inch (300 when the
    // file gives none) and position in picture elements.
    const PageDescription& description() const { return description_; }
    bool hasResolution() const { return hasResolution_; }
    double xDpi() const { return xDpi_; } // as the file gives it, in dots per inch; 0 when absent
    double yDpi() const { return yDpi_; }
    uint32_t t4Options() const { return t4Options_; }

    // True when the one strip holds the page's CCITT bytes as a PDA page stores them: one
    // strip, Group 3 or 4 without uncompressed mode, white-is-zero.
    bool CopyableStrip() const;
    std::vector<uint8_t> RawStrip();
    // The picture with black as 1, whatever the file's coding, photometric and fill order.
    Bitmap Picture(Progress* progress = nullptr);

  private:
    std::string path_;
    TiffMessages messages_;
    TiffHandle tiff_;
    PageDescription description_;
    bool hasResolution_ = false;
    double xDpi_ = 0;
    double yDpi_ = 0;
    uint32_t t4Options_ = 0;
    uint32_t t6Options_ = 0;
    uint16_t photometric_ = PHOTOMETRIC_MINISWHITE;
};

// Writes bytes to a local file, replacing it. Throws ToolError ("write").
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace vektools
