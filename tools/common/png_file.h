// png_file.h - writing a page's picture as a PNG file, at full size or reduced.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"

namespace vektools {

class Progress;

// The picture's size reduced by `scale`: each side divided, rounded up.
uint32_t ScaledSide(uint32_t side, uint32_t scale);

// scale 1: a 1-bit grayscale PNG of the picture, black as black. scale N > 1: an 8-bit
// grayscale PNG in which each pixel is the mean gray of an N x N cell of picture elements
// (cells at the right and bottom edges hold fewer). Throws ToolError ("write").
void WritePng(const std::string& path, const Bitmap& picture, uint32_t scale,
              Progress* progress = nullptr);

} // namespace vektools
