// page_codec.cpp - page bytes through libtiff: one-strip images, row-by-row decoding and
// encoding in memory, and the Group 3 variant found by decoding.
#include "page_codec.h"

#include <algorithm>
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
    // Must come before the Group 3 options: libtiff knows that tag only once the Group 3 coder has
    // been selected.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (compression == kCompressionGroup3) {
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, T4OptionsOf(g3));
    }
    // A PDA page, as a fax page, holds black picture elements as 1.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, page.fillOrder);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // As many rows per strip as the page has makes strip 0 the whole page, which the raw strip
    // calls in OneStripTiff and Finish rely on.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The value travels through a variable argument list, where libtiff expects a double; an
    // integer passed without the cast would be misread.
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(page.xResolution));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(page.yResolution));
    // TIFF positions are in resolution units, here inches: 600 picture elements at 300 dots per
    // inch become 2.0. A page at the origin gets no position tags, nor does one with a zero
    // resolution, which could not be divided by.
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
        // For width 13 the last byte is row[1], the shift is 8 - 5 = 3 and the mask 0xF8, which
        // keeps the five leading bits. A width divisible by 8 must not get here, since row[width /
        // 8] would then lie just past the picture's bytes.
        row[width / 8] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
}

// libtiff cannot write an empty strip; a page without data gets one zero byte.
const uint8_t kNoData = 0;

// The image of a one-strip TIFF file of the page whose strip is the `size` bytes at `data`,
// where they lie.
SplitImage PageImage(const PageDescription& page, const uint8_t* data, size_t size, G3Coding g3,
                     const char* operation) {
    const uint8_t* bytes = size == 0 ? &kNoData : data;
    size = size == 0 ? 1 : size;
    OneStripTiffLayout layout(page, g3, operation);
    layout.AddStrip(bytes, size);
    layout.Finish();
    SplitImage image;
    image.head = layout.head();
    image.tail = layout.tail();
    image.stripSize = size;
    image.strip = bytes;
    return image;
}

// libtiff's coder hands its bytes on this many at a time, not once the whole strip is coded.
constexpr tmsize_t kCodedPiece = 65536;

} // namespace

// The caller's operation goes into the error, so one check serves "to-tiff", "decode" and
// "encode". Passing it ensures a non-empty picture for the row arithmetic that follows in those
// callers.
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

// Only the two-dimensional bit is ever set; 0 stands for one-dimensional coding without further
// options.
uint32_t T4OptionsOf(G3Coding coding) {
    return coding == G3Coding::TwoDimensional ? GROUP3OPT_2DENCODING : 0;
}

struct OneStripTiffLayout::State {
    std::string operation;
    SplitImage image;
    TiffMessages messages;
    TiffHandle tiff;
};

OneStripTiffLayout::OneStripTiffLayout(const PageDescription& page, G3Coding g3,
                                       const char* operation)
    : state_(new State) {
    CheckPicture(page, operation);
    State& s = *state_;
    s.operation = operation;
    s.tiff = OpenSplitTiff(&s.image, "w", &s.messages);
    if (!s.tiff) {
        throw ToolError(operation, s.messages.First("libtiff cannot make an image"));
    }
    SetPageTags(s.tiff.get(), page, page.compression, g3);
    s.image.inStrip = true;
}

OneStripTiffLayout::~OneStripTiffLayout() = default;

void OneStripTiffLayout::AddStrip(const uint8_t* bytes, size_t size) {
    State& s = *state_;
    if (size == 0) {
        return;
    }
    const auto n = static_cast<tmsize_t>(size);
    if (!s.tiff || TIFFWriteRawStrip(s.tiff.get(), 0, const_cast<uint8_t*>(bytes), n) != n) {
        throw ToolError(s.operation, s.messages.First("libtiff cannot write the strip"));
    }
}

void OneStripTiffLayout::Finish() {
    State& s = *state_;
    if (!s.tiff || s.image.stripSize == 0 || !TIFFWriteDirectory(s.tiff.get())) {
        throw ToolError(s.operation, s.messages.First("libtiff cannot finish the image"));
    }
    s.tiff.reset();
}

const std::vector<uint8_t>& OneStripTiffLayout::head() const {
    return state_->image.head;
}

const std::vector<uint8_t>& OneStripTiffLayout::tail() const {
    return state_->image.tail;
}

uint64_t OneStripTiffLayout::stripSize() const {
    return state_->image.stripSize;
}

std::vector<uint8_t> OneStripTiff(const PageDescription& page, const std::vector<uint8_t>& data,
                                  G3Coding g3) {
    const SplitImage image = PageImage(page, data.data(), data.size(), g3, "to-tiff");
    std::vector<uint8_t> bytes;
    bytes.reserve(image.head.size() + image.stripSize + image.tail.size());
    bytes.insert(bytes.end(), image.head.begin(), image.head.end());
    bytes.insert(bytes.end(), image.strip, image.strip + image.stripSize);
    bytes.insert(bytes.end(), image.tail.begin(), image.tail.end());
    return bytes;
}

namespace {

// DecodeRows of the `size` bytes at `data`.
DecodeOutcome DecodeBytes(const PageDescription& page, const uint8_t* data, size_t size,
                          G3Coding g3, const RowSink& sink, uint32_t faultLimit,
                          Progress* progress) {
    CheckPicture(page, "decode");
    // libtiff reads the strip from where it lies, without a copy of it beside the page's.
    SplitImage image = PageImage(page, data, size, g3, "decode");
    TiffMessages messages;
    TiffHandle tiff = OpenSplitTiff(&image, kReadWhole, &messages);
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

} // namespace

DecodeOutcome DecodeRows(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3,
                         const RowSink& sink, uint32_t faultLimit, Progress* progress) {
    return DecodeBytes(page, data.data(), data.size(), g3, sink, faultLimit, progress);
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

namespace {

constexpr uint32_t kEolZeros = 11; // an EOL is eleven zeros and a one
constexpr uint32_t kEofbEols = 2;  // Group 4's end of facsimile block
constexpr uint32_t kRtcEols = 6;   // Group 3's return to control

// Zeros before a byte's first bit that is one, and after its last, in the order the bits are
// sent: most significant first in fill order 1, least in fill order 2.
uint32_t ZerosBefore(uint8_t byte, bool leastFirst) {
    return leastFirst ? static_cast<uint32_t>(__builtin_ctz(byte))
                      : static_cast<uint32_t>(__builtin_clz(byte)) - 24;
}
uint32_t ZerosAfter(uint8_t byte, bool leastFirst) {
    return ZerosBefore(byte, !leastFirst);
}

} // namespace

CodedEnd FindCodedEnd(const PageDescription& page, const std::vector<uint8_t>& data, G3Coding g3) {
    CodedEnd found;
    if (page.compression != kCompressionGroup3 && page.compression != kCompressionGroup4) {
        return found;
    }
    const bool leastFirst = page.fillOrder == FILLORDER_LSB2MSB;
    const bool group4 = page.compression == kCompressionGroup4;
    // In two-dimensional Group 3 every EOL is followed by a tag bit.
    const bool tagged = !group4 && g3 == G3Coding::TwoDimensional;
    const uint32_t markerEols = group4 ? kEofbEols : kRtcEols;
    // A run of zeros long enough for an EOL crosses into a byte and ends at its first one:
    // inside one byte no more than six zeros stand between ones. The scan goes a byte at a
    // time, keeping the zeros since the last one.
    uint64_t zeros = 0;
    int64_t lastEol = -1; // bit of the one that ended the last EOL
    int64_t markerEnd = -1;
    uint32_t eols = 0; // of the marker
    for (size_t i = 0; i < data.size() && eols < markerEols; ++i) {
        const uint8_t byte = data[i];
        if (byte == 0) {
            zeros += 8;
            continue;
        }
        const uint64_t before = ZerosBefore(byte, leastFirst);
        const int64_t one = static_cast<int64_t>(i * 8 + before);
        if (zeros + before >= kEolZeros) {
            // The run began right after the last one; an EOL follows the one before it at once
            // when that one ended it, or was its tag bit.
            const int64_t runStart = one - static_cast<int64_t>(zeros + before);
            const bool next =
                lastEol >= 0 && (runStart == lastEol + 1 || (tagged && runStart == lastEol + 2));
            if (eols > 0 && !next) {
                break;
            }
            if (eols > 0 || group4) {
                ++eols;
            } else if (next) {
                eols = 2; // the EOL before this one began the marker
            }
            if (eols > 0) {
                markerEnd = one;
            }
            lastEol = one;
        } else if (eols > 0 && !(tagged && one == lastEol + 1)) {
            break; // a one that ends no EOL and is no tag bit: the marker is over
        }
        zeros = ZerosAfter(byte, leastFirst);
    }
    uint64_t end = 0;
    if (markerEnd >= 0) {
        found.marked = true;
        const uint64_t lastBit = static_cast<uint64_t>(markerEnd) + (tagged ? 1 : 0);
        end = std::min<uint64_t>(data.size(), lastBit / 8 + 1);
    } else {
        // No marker: the coded rows end at their last one (zeros after it are padding), that
        // is at the fewest bytes that still decode cleanly to the same rows, since libtiff's
        // decoder takes zeros for the bits past the end of its data. One decoding tells a page
        // that needs its last byte; else the fewest bytes are found by halving.
        const size_t stride = (static_cast<size_t>(page.width) + 7) / 8;
        const auto rows = [&](size_t size, uint64_t* digest) {
            *digest = 14695981039346656037ull; // FNV-1a of the rows
            const RowSink add = [&](uint32_t, const uint8_t* row) {
                for (size_t i = 0; i < stride; ++i) {
                    *digest = (*digest ^ row[i]) * 1099511628211ull;
                }
            };
            return DecodeBytes(page, data.data(), size, g3, add, 1, nullptr).faults == 0;
        };
        uint64_t whole = 0;
        bool wholeKnown = false; // a page that needs its last byte seldom needs it
        const auto same = [&](size_t size) {
            uint64_t digest = 0;
            if (size == 0 || !rows(size, &digest)) {
                return false;
            }
            if (!wholeKnown) {
                rows(data.size(), &whole);
                wholeKnown = true;
            }
            return digest == whole;
        };
        end = data.size();
        if (!data.empty() && same(data.size() - 1)) {
            size_t bad = 0; // same(bad) is false, same(end) true
            end = data.size() - 1;
            while (end - bad > 1) {
                const size_t middle = bad + (end - bad) / 2;
                (same(middle) ? end : bad) = middle;
            }
        }
    }
    found.end = end;
    const bool padding = std::all_of(data.begin() + static_cast<std::ptrdiff_t>(end), data.end(),
                                     [](uint8_t b) { return b == 0; });
    found.after = padding ? 0 : data.size() - end;
    return found;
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
    SplitImage image; // the strip's bytes go to the sink as libtiff hands them on
    TiffMessages messages;
    TiffHandle tiff;
    std::vector<uint8_t> row;
    std::vector<uint8_t> coded; // without a sink of the caller's
    uint32_t height = 0;
    uint32_t next = 0;

    // The sink's failure, else libtiff's message, else `otherwise`.
    [[noreturn]] void Fail(const std::string& otherwise) {
        if (image.failure) {
            std::rethrow_exception(image.failure);
        }
        throw ToolError("encode", messages.First(otherwise));
    }
};

PageEncoder::PageEncoder(uint32_t width, uint32_t height, uint32_t compression, uint32_t fillOrder,
                         G3Coding g3, ByteSink sink)
    : state_(new State) {
    PageDescription page;
    page.compression = compression;
    page.width = width;
    page.height = height;
    page.fillOrder = fillOrder;
    try {
        CheckPicture(page, "encode");
        State& s = *state_;
        s.image.stripSink = sink ? std::move(sink) : [&s](const uint8_t* bytes, size_t size) {
            s.coded.insert(s.coded.end(), bytes, bytes + size);
        };
        s.tiff = OpenSplitTiff(&s.image, "w", &s.messages);
        if (!s.tiff) {
            throw ToolError("encode", s.messages.First("libtiff cannot make an image"));
        }
        SetPageTags(s.tiff.get(), page, compression, g3);
        if (!TIFFWriteBufferSetup(s.tiff.get(), nullptr, kCodedPiece)) {
            s.Fail("libtiff cannot make its buffer");
        }
        s.image.inStrip = true;
        s.row.resize((static_cast<size_t>(width) + 7) / 8);
        s.height = height;
    } catch (...) {
        delete state_;
        throw;
    }
}

PageEncoder::~PageEncoder() {
    state_->image.stripSink = nullptr; // what an unfinished coder still flushes is dropped
    delete state_;
}

void PageEncoder::AddRow(const uint8_t* row) {
    State& s = *state_;
    std::memcpy(s.row.data(), row, s.row.size()); // the coder may work in place
    if (s.next >= s.height || TIFFWriteScanline(s.tiff.get(), s.row.data(), s.next, 0) != 1) {
        s.Fail("libtiff cannot code row " + std::to_string(s.next));
    }
    ++s.next;
}

std::vector<uint8_t> PageEncoder::Finish() {
    State& s = *state_;
    if (s.next != s.height || !TIFFWriteDirectory(s.tiff.get()) || s.image.failure) {
        s.Fail("libtiff cannot finish the image");
    }
    s.tiff.reset();
    // The strip is what was handed on only if the file says so: its one strip right after the
    // head, of that many bytes.
    SplitImage layout;
    layout.head = s.image.head;
    layout.tail = s.image.tail;
    layout.stripSize = s.image.stripSize;
    TiffHandle tiff = OpenSplitTiff(&layout, kReadWhole, &s.messages);
    if (!tiff || TIFFNumberOfStrips(tiff.get()) != 1 ||
        TIFFGetStrileOffset(tiff.get(), 0) != s.image.head.size() ||
        TIFFGetStrileByteCount(tiff.get(), 0) != s.image.stripSize) {
        throw ToolError("encode", s.messages.First("libtiff's image holds another strip than the "
                                                   "bytes it handed on"));
    }
    return std::move(s.coded);
}

std::vector<uint8_t> EncodePage(const Bitmap& bitmap, uint32_t compression, uint32_t fillOrder,
                                G3Coding g3) {
    PageEncoder encoder(bitmap.width, bitmap.height, compression, fillOrder, g3);
    // The encoder insists on exactly height rows, so the loop must cover the whole bitmap before
    // Finish.
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        encoder.AddRow(bitmap.Row(y));
    }
    return encoder.Finish();
}

} // namespace vektools
