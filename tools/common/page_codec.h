// page_codec.h - a page's stored bytes and its picture: one-strip TIFF images of the bytes,
// decoding and encoding with libtiff's CCITT coders, and the choice of Group 3 variant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"

namespace vektools {

class Progress;

// TIFF Compression values of the three page codings.
constexpr uint32_t kCompressionNone = 1;
constexpr uint32_t kCompressionGroup3 = 3;
constexpr uint32_t kCompressionGroup4 = 4;

// A page as the driver describes it, in TIFF terms.
struct PageDescription {
    uint32_t compression = kCompressionNone; // 1, 3 or 4; 0 when the page names none
    uint32_t width = 0;                      // picture elements
    uint32_t height = 0;
    uint32_t xPosition = 0; // picture elements
    uint32_t yPosition = 0;
    uint32_t xResolution = 300; // dots per inch
    uint32_t yResolution = 300;
    uint32_t fillOrder = 1; // TIFF FillOrder: 1 most significant bit first, 2 least
};

// The two ways a Group 3 page may be coded; a PDA page does not say which.
enum class G3Coding { OneDimensional, TwoDimensional };

const char* CompressionName(uint32_t compression);
const char* G3CodingName(G3Coding coding); // "1d", "2d"
uint32_t T4OptionsOf(G3Coding coding);     // the TIFF Group3Options value

// A TIFF file image whose one strip is `data` unchanged, described by `page`: compression,
// size, resolution, position, fill order, photometric white-is-zero, and for Group 3 the
// variant's T.4 options. Throws ToolError ("to-tiff") when the page has no picture elements or
// names no compression.
std::vector<uint8_t> OneStripTiff(const PageDescription& page, const std::vector<uint8_t>& data,
                                  G3Coding g3);

struct DecodedPage {
    Bitmap bitmap;
    uint32_t faults = 0;    // messages the decoder gave (bad codes, wrong row lengths, short data)
    std::string firstFault; // the first of them
};

// Decodes the page's bytes row by row; rows the decoder cannot make stay white.
DecodedPage DecodePage(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3,
                       Progress* progress = nullptr);

// The Group 3 variant a page is coded in: the one of the two that decodes without a fault, the
// one-dimensional when both do, the one with fewer faults when neither does.
struct G3Choice {
    G3Coding coding = G3Coding::OneDimensional;
    bool clean = true;
    DecodedPage decoded; // the page decoded in the chosen variant
};
G3Choice ChooseG3Coding(const PageDescription& page, const std::vector<uint8_t>& data,
                        Progress* progress = nullptr);

// The picture coded as `compression` (1, 3 or 4) in `fillOrder`, as one strip's bytes.
std::vector<uint8_t> EncodePage(const Bitmap& bitmap, uint32_t compression, uint32_t fillOrder,
                                G3Coding g3, Progress* progress = nullptr);

} // namespace vektools
