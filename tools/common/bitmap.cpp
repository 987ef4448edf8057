// bitmap.cpp - row padding and bit order of packed pictures.
#include "bitmap.h"

namespace vektools {

void Bitmap::ClearPadding() {
    const uint32_t used = width % 8;
    // Without padding the mask would come out as 0 and erase the last eight pixels.
    if (used == 0) {
        return;
    }
    // Width 10 uses 2 bits, giving 0xC0.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - used));
    for (uint32_t y = 0; y < height; ++y) {
        Row(y)[Stride() - 1] &= mask;
    }
}

void ReverseBits(std::vector<uint8_t>& bytes) {
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) {
            // Bit 0 enters first and ends up highest: 0x01 becomes 0x80.
            r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
        }
        b = r;
    }
}

} // namespace vektools
