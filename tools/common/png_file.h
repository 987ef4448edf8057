// png_file.h - a page's picture written as a PNG file row by row, at full size or reduced,
// with its resolution.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vektools {

// The picture's size reduced by `scale`: each side divided, rounded up.
uint32_t ScaledSide(uint32_t side, uint32_t scale);

// scale 1: a 1-bit grayscale PNG of the picture, black as black. scale N > 1: an 8-bit
// grayscale PNG in which each pixel is the mean gray of an N x N cell of picture elements
// (cells at the right and bottom edges hold fewer). The pHYs chunk carries the resolution
// (divided by the scale). Memory holds a few rows, never the picture.
class PngWriter {
  public:
    // Writes to `file`, which stays the caller's. Throws ToolError ("write").
    PngWriter(std::FILE* file, uint32_t width, uint32_t height, uint32_t scale, uint32_t xDpi,
              uint32_t yDpi);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The picture's rows in order: packed, first element in the most significant bit, 1 for
    // black. Throws ToolError ("write").
    void AddRow(const uint8_t* row);
    // Ends the PNG after the last row. Throws ToolError ("write").
    void Finish();

  private:
    struct State;
    State* state_;
};

} // namespace vektools
