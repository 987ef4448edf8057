// tiff_files.h - TIFF files as the tools take them in: one image's description, and either the
// one strip's bytes, to copy, or the picture's rows as the file shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "page_codec.h"
#include "tiff_support.h"

namespace vektools {

class Progress;

// Tiles are read a band of rows at a time; a tile needing more than this is refused.
constexpr size_t kLargestTileBuffer = size_t{64} << 20;

// One image of a bi-level TIFF file: one sample of one bit, white-is-zero, black-is-zero or a
// two-entry colour map, strips or tiles, any orientation.
class TiffInput {
  public:
    // `path` is a local file, or "-" for standard input; `page` counts from 1. Throws ToolError
    // ("open", "read") when the file cannot be read, has no such page or is not bi-level.
    TiffInput(const std::string& path, uint32_t page);

    // The image as shown: compression, size (turned for orientations 5 to 8), fill order;
    // resolution in dots per inch (300 when the file gives none) and position in picture
    // elements.
    const PageDescription& description() const { return description_; }
    uint32_t pages() const { return pages_; }
    bool hasResolution() const { return hasResolution_; }
    double xDpi() const { return xDpi_; } // as the file gives it, in dots per inch; 0 when absent
    double yDpi() const { return yDpi_; }
    // Resolution values without a unit: only an aspect; 0 when the file has a unit or none.
    double unitlessX() const { return unitlessX_; }
    double unitlessY() const { return unitlessY_; }
    uint16_t orientation() const { return orientation_; }
    uint32_t t4Options() const { return t4Options_; }

    // True when the one strip holds the page's CCITT bytes as a PDA page stores them: one
    // strip, Group 3 or 4 without uncompressed mode, white-is-zero, shown as stored.
    bool CopyableStrip() const;
    // The one strip's bytes as stored, a piece at a time. Throws ToolError ("read").
    void CopyRawStrip(const ByteSink& sink);

    // The picture's rows top to bottom as shown, black as 1, whatever the file's coding,
    // photometric, fill order, tiling and orientation. A row or tile that cannot be decoded
    // is handed on white and counted, as are libtiff's warnings about the data; reading stops
    // once faultLimit faults are counted (0: no limit). Throws ToolError ("read") when the
    // layout itself cannot be read (tiles too large, memory).
    DecodeOutcome ReadRows(const RowSink& sink, uint32_t faultLimit, Progress* progress);

  private:
    // Marks the strips or tiles the file cannot hold (past its end, or fewer bytes than their
    // rows take in any coding). Throws ToolError ("read") when there are any, unless lenient;
    // lenient, when all are.
    void CheckPieces(bool lenient);
    void StoredRows(const RowSink& sink, uint32_t faultLimit, Progress* progress,
                    DecodeOutcome* outcome);
    void TiledRows(const RowSink& sink, uint32_t faultLimit, Progress* progress,
                   DecodeOutcome* outcome);
    void ToBlackIsOne(uint8_t* row) const;
    size_t Faults() const { return messages_.Count(); }
    std::string FaultText(size_t skip) const;

    std::string path_;
    int fd_ = -1;        // a local file, which libtiff reads a strip at a time
    MemoryImage memory_; // the file's bytes when read from standard input or a pipe
    TiffMessages messages_;
    TiffHandle tiff_;
    PageDescription description_;
    uint32_t storedWidth_ = 0;
    uint32_t storedHeight_ = 0;
    uint32_t pages_ = 1;
    bool hasResolution_ = false;
    double xDpi_ = 0;
    double yDpi_ = 0;
    double unitlessX_ = 0;
    double unitlessY_ = 0;
    uint16_t orientation_ = ORIENTATION_TOPLEFT;
    uint32_t t4Options_ = 0;
    uint32_t t6Options_ = 0;
    uint16_t photometric_ = PHOTOMETRIC_MINISWHITE;
    size_t faultsBefore_ = 0; // messages before the rows were read
    uint8_t paletteBlack_[2] = {0, 1};
    std::vector<bool> absent_; // by strip or tile number: not in the file // index 0 and 1: 1 when
                               // the colour map makes it black
};

} // namespace vektools
