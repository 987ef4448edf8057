// bitmap.cpp - row padding and bit order of packed pictures.
#include "bitmap.h"

#include <array>

namespace vektools {

void Bitmap::ClearPadding() {
    const uint32_t used = width % 8;
    // A full last byte has no padding, and the mask would come out as 0 and wipe it; width 0 also
    // leaves here, before Stride() - 1 wraps.
    if (used == 0) {
        return;
    }
    // Width 10 uses 2 bits of the last byte, giving mask 0xC0.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - used));
    for (uint32_t y = 0; y < height; ++y) {
        Row(y)[Stride() - 1] &= mask;
    }
}

void ReverseBits(uint8_t* bytes, size_t size) {
    // Built once, on the first call.
    static const std::array<uint8_t, 256> reversed = [] {
        std::array<uint8_t, 256> table{};
        for (unsigned b = 0; b < 256; ++b) {
            unsigned r = 0;
            for (unsigned i = 0; i < 8; ++i) {
                // Bit i moves to 7 - i: 0x01 becomes 0x80, and a second reversal restores it.
                r |= ((b >> i) & 1u) << (7 - i);
            }
            table[b] = static_cast<uint8_t>(r);
        }
        return table;
    }();
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = reversed[bytes[i]];
    }
}

void ReverseBits(std::vector<uint8_t>& bytes) {
    ReverseBits(bytes.data(), bytes.size());
}

} // namespace vektools
