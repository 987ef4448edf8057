// page_codec.h - a page's stored bytes and its picture: one-strip TIFF images of the bytes,
// decoding row by row and encoding with libtiff's CCITT coders, and the choice of Group 3
// variant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// Throws ToolError (operation) when the page names no compression this tool knows, has no
// picture elements or a fill order other than 1 and 2.
void CheckPicture(const PageDescription& page, const char* operation);
// CheckPicture, and throws ToolError (operation) when `bytes` of page data cannot hold the
// picture the page claims at all (a lie no leniency salvages): checked before anything is
// allocated for the picture.
void CheckPageData(const PageDescription& page, size_t bytes, const char* operation);
// Why `bytes` of page data cannot hold the picture at all; empty when they can.
std::string ClaimRefusal(const PageDescription& page, uint64_t bytes);

// A TIFF file image whose one strip is `data` unchanged, described by `page`: compression,
// size, resolution, position, fill order, photometric white-is-zero, and for Group 3 the
// variant's T.4 options. Throws ToolError ("to-tiff") as CheckPicture does.
std::vector<uint8_t> OneStripTiff(const PageDescription& page, const std::vector<uint8_t>& data,
                                  G3Coding g3);

// The TIFF file OneStripTiff makes, laid out by libtiff around a strip that is given a piece
// at a time and not held: the file is head(), the strip's bytes as given, tail(). One thread
// at a time may use it.
class OneStripTiffLayout {
  public:
    // Throws ToolError (operation) as CheckPicture does, or when libtiff cannot make an image.
    OneStripTiffLayout(const PageDescription& page, G3Coding g3, const char* operation);
    ~OneStripTiffLayout();
    OneStripTiffLayout(const OneStripTiffLayout&) = delete;
    OneStripTiffLayout& operator=(const OneStripTiffLayout&) = delete;

    // The strip's next bytes. Throws ToolError (operation).
    void AddStrip(const uint8_t* bytes, size_t size);
    // Once the strip is whole (at least one byte); head() and tail() are then the file's bytes
    // around it. Throws ToolError (operation).
    void Finish();
    const std::vector<uint8_t>& head() const;
    const std::vector<uint8_t>& tail() const;
    uint64_t stripSize() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Receives decoded rows in order: packed, first picture element in the most significant bit,
// 1 for black, padding bits 0.
using RowSink = std::function<void(uint32_t y, const uint8_t* row)>;

struct DecodeOutcome {
    uint32_t faults = 0;    // messages the decoder gave (bad codes, wrong row lengths, short data)
    std::string firstFault; // the first of them
    bool stopped = false;   // decoding ended at faultLimit before the last row
    uint32_t cleanRows = 0; // rows decoded before the first fault
};

// Decodes the page's bytes row by row into `sink` (which may be empty); a row the decoder
// cannot make is handed on white. Decoding stops once faultLimit faults are counted (0: no
// limit). Progress counts rows.
DecodeOutcome DecodeRows(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3,
                         const RowSink& sink, uint32_t faultLimit = 0,
                         Progress* progress = nullptr);

// How many rows past the page's height the data goes on to decode cleanly (up to `limit`): 0
// for data that ends with the page.
uint32_t RowsPastHeight(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3,
                        uint32_t limit);

// The Group 3 variant a page is coded in: the one of the two that decodes without a fault, the
// one-dimensional when both do, the one that decodes further before its first fault when
// neither does (then the one with fewer faults). With
// firstFaultOnly, a variant is given up at its first fault and `faults` counts no further.
struct G3Choice {
    G3Coding coding = G3Coding::OneDimensional;
    bool clean = true;
    DecodeOutcome decoded; // of the chosen variant
};
G3Choice ChooseG3Coding(const PageDescription& page, const std::vector<uint8_t>& data,
                        bool firstFaultOnly);

// Where a CCITT page's coded image ends, for data that decodes cleanly to the page's height.
// A page that ends with its end marker, Group 4's EOFB (two EOLs) or Group 3's RTC (six), ends
// there; it is found by a bit scan, since an EOL (eleven or more zeros and a one) is the one
// code no run of valid codes holds. The marker is a run of EOLs, each right after the one
// before it (after its tag bit in two-dimensional Group 3); for Group 4 it begins at the first
// EOL, for Group 3, whose rows each begin with one, at the first EOL that another follows at
// once, since no row is coded in no bits. A page without a marker (libtiff writes Group 3
// without RTC) ends at the last bit of its coded rows that is one: the fewest bytes that still
// decode cleanly to its height.
struct CodedEnd {
    bool marked = false; // the end is the marker's
    uint64_t end = 0;    // the bytes up to and with the one holding the coded image's last bit
    // The bytes after `end`, when any of them is not zero; zero bytes after the coded image
    // are padding, and then this is 0.
    uint64_t after = 0;
};
CodedEnd FindCodedEnd(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3);

// Receives coded bytes as they are made, in order.
using ByteSink = std::function<void(const uint8_t* bytes, size_t size)>;

// Codes rows, one at a time, as one strip of `compression` (1, 3 or 4) in `fillOrder`.
class PageEncoder {
  public:
    // With a sink the coded bytes go to it as libtiff hands them on, some 64 KiB at a time,
    // and nothing of the strip is held; without one Finish gives them. Throws ToolError
    // ("encode").
    PageEncoder(uint32_t width, uint32_t height, uint32_t compression, uint32_t fillOrder,
                G3Coding g3, ByteSink sink = {});
    ~PageEncoder();
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    // Rows as RowSink gives them, y from 0 to height - 1. Throws ToolError ("encode").
    void AddRow(const uint8_t* row);
    // The coded strip (empty with a sink), once every row was added. Throws ToolError
    // ("encode"), or what the sink threw.
    std::vector<uint8_t> Finish();

  private:
    struct State;
    State* state_;
};

// A whole picture coded as PageEncoder codes it.
std::vector<uint8_t> EncodePage(const Bitmap& bitmap, uint32_t compression, uint32_t fillOrder,
                                G3Coding g3);

} // namespace vektools
