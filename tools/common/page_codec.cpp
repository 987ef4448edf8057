// page_codec.cpp - page bytes through libtiff: one-strip images, row-by-row decoding and
// encoding in memory, and the Group 3 variant found by decoding.
#include "page_codec.h"

#include <cstring>

#include "progress.h"
#include "tiff_support.h"
#include "tool_error.h"

namespace vektools {

namespace {

// Tags of a one-strip bi-level image of the page's size.
void SetPageTags(TIFF* tiff, const PageDescription& page, uint32_t compression, G3Coding g3) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (compression == kCompressionGroup3) {
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, T4OptionsOf(g3));
    }
    // A PDA page, as a fax page, holds black picture elements as 1.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, page.fillOrder);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(page.xResolution));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(page.yResolution));
    if ((page.xPosition != 0 || page.yPosition != 0) && page.xResolution != 0 &&
        page.yResolution != 0) {
        TIFFSetField(tiff, TIFFTAG_XPOSITION,
                     static_cast<double>(page.xPosition) / page.xResolution);
        TIFFSetField(tiff, TIFFTAG_YPOSITION,
                     static_cast<double>(page.yPosition) / page.yResolution);
    }
}

bool KnownCompression(uint32_t compression) {
    return compression == kCompressionNone || compression == kCompressionGroup3 ||
           compression == kCompressionGroup4;
}

void ClearRowPadding(uint8_t* row, uint32_t width) {
    if (width % 8 != 0) {
        row[width / 8] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
}

} // namespace

void CheckPicture(const PageDescription& page, const char* operation) {
    if (!KnownCompression(page.compression)) {
        throw ToolError(operation, "the page names no compression this tool knows (compression " +
                                       std::to_string(page.compression) + ")");
    }
    if (page.width == 0 || page.height == 0) {
        throw ToolError(operation, "the page has no picture elements (" +
                                       std::to_string(page.width) + " x " +
                                       std::to_string(page.height) + ")");
    }
    if (page.fillOrder != FILLORDER_MSB2LSB && page.fillOrder != FILLORDER_LSB2MSB) {
        throw ToolError(operation, "the page has fill order " + std::to_string(page.fillOrder) +
                                       ", neither 1 nor 2");
    }
}

std::string ClaimRefusal(const PageDescription& page, uint64_t bytes) {
    // The fewest bytes that can hold the picture: every row of an uncompressed page, and one
    // bit a row of a CCITT page (a Group 4 row the same as the one above codes in one bit).
    const uint64_t stride = (static_cast<uint64_t>(page.width) + 7) / 8;
    const uint64_t least = page.compression == kCompressionNone
                               ? stride * page.height
                               : (static_cast<uint64_t>(page.height) + 7) / 8;
    if (bytes >= least) {
        return {};
    }
    return "the page data's " + std::to_string(bytes) + " bytes cannot hold the " +
           std::to_string(page.width) + " x " + std::to_string(page.height) +
           " picture elements the header claims (" + CompressionName(page.compression) +
           " needs at least " + std::to_string(least) + ")";
}

void CheckPageData(const PageDescription& page, size_t bytes, const char* operation) {
    CheckPicture(page, operation);
    const std::string refusal = ClaimRefusal(page, bytes);
    if (!refusal.empty()) {
        throw ToolError(operation, refusal);
    }
}

const char* CompressionName(uint32_t compression) {
    switch (compression) {
    case kCompressionNone:
        return "none";
    case kCompressionGroup3:
        return "CCITT Group 3";
    case kCompressionGroup4:
        return "CCITT Group 4";
    default:
        return "unknown";
    }
}

const char* G3CodingName(G3Coding coding) {
    return coding == G3Coding::OneDimensional ? "1d" : "2d";
}

uint32_t T4OptionsOf(G3Coding coding) {
    return coding == G3Coding::TwoDimensional ? GROUP3OPT_2DENCODING : 0;
}

std::vector<uint8_t> OneStripTiff(const PageDescription& page, const std::vector<uint8_t>& data,
                                  G3Coding g3) {
    CheckPicture(page, "to-tiff");
    MemoryImage image;
    TiffMessages messages;
    {
        TiffHandle tiff = OpenMemoryTiff(&image, "w", &messages);
        if (!tiff) {
            throw ToolError("to-tiff", messages.First("libtiff cannot make an image"));
        }
        SetPageTags(tiff.get(), page, page.compression, g3);
        // libtiff cannot write an empty strip; a page without data gets one zero byte.
        const uint8_t none = 0;
        const void* bytes = data.empty() ? &none : data.data();
        const tmsize_t size = data.empty() ? 1 : static_cast<tmsize_t>(data.size());
        if (TIFFWriteRawStrip(tiff.get(), 0, const_cast<void*>(bytes), size) != size ||
            !TIFFWriteDirectory(tiff.get())) {
            throw ToolError("to-tiff", messages.First("libtiff cannot write the strip"));
        }
    }
    return image.bytes;
}

DecodeOutcome DecodeRows(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3,
                         const RowSink& sink, uint32_t faultLimit, Progress* progress) {
    CheckPicture(page, "decode");
    MemoryImage image;
    image.bytes = OneStripTiff(page, data, g3);
    TiffMessages messages;
    TiffHandle tiff = OpenMemoryTiff(&image, kReadWhole, &messages);
    if (!tiff) {
        throw ToolError("decode", messages.First("libtiff cannot read the page"));
    }
    DecodeOutcome outcome;
    const size_t stride = (static_cast<size_t>(page.width) + 7) / 8;
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff.get())) + 1);
    for (uint32_t y = 0; y < page.height; ++y) {
        // A row the decoder gives up on stays white; later rows are still tried.
        if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1) {
            if (messages.Count() == 0) {
                messages.errors.push_back("row " + std::to_string(y) + " cannot be decoded");
            }
            std::memset(row.data(), 0, stride);
        }
        ClearRowPadding(row.data(), page.width);
        if (messages.Count() == 0) {
            outcome.cleanRows = y + 1;
        }
        if (sink) {
            sink(y, row.data());
        }
        if (progress != nullptr) {
            progress->Update(y + 1, page.height);
        }
        if (faultLimit != 0 && messages.Count() >= faultLimit && y + 1 < page.height) {
            outcome.stopped = true;
            break;
        }
    }
    outcome.faults = static_cast<uint32_t>(messages.Count());
    outcome.firstFault = messages.First("");
    return outcome;
}

uint32_t RowsPastHeight(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3,
                        uint32_t limit) {
    if (page.compression == kCompressionNone || limit == 0) {
        return 0;
    }
    PageDescription longer = page;
    longer.height = page.height + limit;
    const DecodeOutcome outcome = DecodeRows(longer, data, g3, {}, 1);
    return outcome.cleanRows > page.height ? outcome.cleanRows - page.height : 0;
}

G3Choice ChooseG3Coding(const PageDescription& page, const std::vector<uint8_t>& data,
                        bool firstFaultOnly) {
    G3Choice choice;
    choice.coding = G3Coding::OneDimensional;
    choice.decoded = DecodeRows(page, data, G3Coding::OneDimensional, {}, firstFaultOnly ? 1 : 0);
    if (choice.decoded.faults == 0) {
        return choice;
    }
    // The other variant is given up once it faults as often as the first.
    DecodeOutcome twoD = DecodeRows(page, data, G3Coding::TwoDimensional, {},
                                    firstFaultOnly ? 1 : choice.decoded.faults);
    choice.clean = twoD.faults == 0;
    // Neither clean: the variant that decodes further before its first fault is the page's
    // (the other one fails at once), so its fault is the one to report; even, the fewer faults.
    const bool further = twoD.cleanRows > choice.decoded.cleanRows;
    const bool even = twoD.cleanRows == choice.decoded.cleanRows;
    if (choice.clean || further || (even && twoD.faults < choice.decoded.faults)) {
        choice.coding = G3Coding::TwoDimensional;
        choice.decoded = std::move(twoD);
    }
    return choice;
}

struct PageEncoder::State {
    MemoryImage image;
    TiffMessages messages;
    TiffHandle tiff;
    std::vector<uint8_t> row;
    uint32_t height = 0;
    uint32_t next = 0;
};

PageEncoder::PageEncoder(uint32_t width, uint32_t height, uint32_t compression, uint32_t fillOrder,
                         G3Coding g3)
    : state_(new State) {
    PageDescription page;
    page.compression = compression;
    page.width = width;
    page.height = height;
    page.fillOrder = fillOrder;
    try {
        CheckPicture(page, "encode");
        state_->tiff = OpenMemoryTiff(&state_->image, "w", &state_->messages);
        if (!state_->tiff) {
            throw ToolError("encode", state_->messages.First("libtiff cannot make an image"));
        }
        SetPageTags(state_->tiff.get(), page, compression, g3);
        state_->row.resize((static_cast<size_t>(width) + 7) / 8);
        state_->height = height;
    } catch (...) {
        delete state_;
        throw;
    }
}

PageEncoder::~PageEncoder() {
    delete state_;
}

void PageEncoder::AddRow(const uint8_t* row) {
    State& s = *state_;
    std::memcpy(s.row.data(), row, s.row.size()); // the coder may work in place
    if (s.next >= s.height || TIFFWriteScanline(s.tiff.get(), s.row.data(), s.next, 0) != 1) {
        throw ToolError("encode",
                        s.messages.First("libtiff cannot code row " + std::to_string(s.next)));
    }
    ++s.next;
}

std::vector<uint8_t> PageEncoder::Finish() {
    State& s = *state_;
    if (s.next != s.height || !TIFFWriteDirectory(s.tiff.get())) {
        throw ToolError("encode", s.messages.First("libtiff cannot finish the image"));
    }
    s.tiff.reset();
    TiffHandle tiff = OpenMemoryTiff(&s.image, kReadWhole, &s.messages);
    if (!tiff) {
        throw ToolError("encode", s.messages.First("libtiff cannot read the coded image"));
    }
    const tmsize_t size = TIFFRawStripSize(tiff.get(), 0);
    std::vector<uint8_t> coded(size > 0 ? static_cast<size_t>(size) : 0);
    if (size < 0 || TIFFReadRawStrip(tiff.get(), 0, coded.data(), size) != size) {
        throw ToolError("encode", s.messages.First("libtiff cannot give the coded strip"));
    }
    return coded;
}

std::vector<uint8_t> EncodePage(const Bitmap& bitmap, uint32_t compression, uint32_t fillOrder,
                                G3Coding g3) {
    PageEncoder encoder(bitmap.width, bitmap.height, compression, fillOrder, g3);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        encoder.AddRow(bitmap.Row(y));
    }
    return encoder.Finish();
}

} // namespace vektools
