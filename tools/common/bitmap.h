// bitmap.h - a bi-level picture in memory: packed rows, first picture element in the most
// significant bit, 1 for black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vektools {

struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits; // height rows of Stride() bytes; padding bits are 0

    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t h) : width(w), height(h), bits(Stride() * h, 0) {}

    size_t Stride() const { return (static_cast<size_t>(width) + 7) / 8; }
    uint8_t* Row(uint32_t y) { return bits.data() + Stride() * y; }
    const uint8_t* Row(uint32_t y) const { return bits.data() + Stride() * y; }
    bool Black(uint32_t x, uint32_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
    void Set(uint32_t x, uint32_t y) {
        if (x < width && y < height) {
            Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    // Clears the bits beyond the width in every row, so that equal pictures compare equal.
    void ClearPadding();
};

// Reverses the bit order of every byte: fill order 2 to 1 and back.
void ReverseBits(std::vector<uint8_t>& bytes);
void ReverseBits(uint8_t* bytes, size_t size);

} // namespace vektools
