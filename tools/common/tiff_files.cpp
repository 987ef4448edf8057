// tiff_files.cpp - reading one image of a bi-level TIFF through libtiff: strips row by row,
// tiles by bands placed at bit offsets, photometric and colour map to black-is-one, and the
// orientation applied.
#include "tiff_files.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.h"
#include "tool_error.h"
#include "tool_files.h"

namespace vektools {

namespace {

// Opens one page of a bi-level TIFF and hands out either its coded strip unchanged or its decoded
// rows with black as 1. The constructor does all the tag reading and leaves size, polarity,
// orientation and resolution in fields that the other methods rely on. CopyRawStrip passes stored
// bytes on without decoding, and CopyableStrip tells when that is possible. ReadRows first lets
// CheckPieces mark strips or tiles the file cannot hold, then drives StoredRows or TiledRows,
// which skip the marked ones. Faults are counted as messages collected from libtiff or added here,
// measured from the count taken when ReadRows starts.
constexpr double kCentimetresPerInch = 2.54;
// Reading without file mapping (mapped pages of the file would count as the process's
// memory), with one uncompressed strip cut into pieces of some rows.
constexpr const char* kReadPieces = "rm";
constexpr size_t kRawPiece = 65536;         // a copied strip is read this much at a time
constexpr uint32_t kHalfIntensity = 0x8000; // of a 16-bit colour map entry

// Copies `count` bits from the start of `from` to bit `at` of `to` (first bit most
// significant); bits of `to` around them are kept.
void PlaceBits(uint8_t* to, size_t at, const uint8_t* from, size_t count) {
    // At a byte boundary whole bytes are copied, and only the leftover bits need a mask. With
    // count 10 one byte is copied, 10 % 8 = 2 gives mask 0xC0, and the low six bits of the next
    // byte in `to` stay as they were.
    if (at % 8 == 0) {
        std::memcpy(to + at / 8, from, count / 8);
        if (count % 8 != 0) {
            const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - count % 8));
            uint8_t& last = to[(at + count) / 8];
            last = static_cast<uint8_t>((last & ~mask) | (from[count / 8] & mask));
        }
        return;
    }
    // At any other offset each bit is set or cleared singly. Clearing matters as much as setting,
    // because `to` may hold ones from before. Bit 11, for example, is mask 0x10 of byte 1.
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = at + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((from[i / 8] >> (7 - i % 8)) & 1) {
            to[bit / 8] |= mask;
        } else {
            to[bit / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

// Orientations 5 to 8 are consecutive constants, and in all four the stored rows are shown as
// columns, so width and height change places. The range test depends on that numbering.
bool Transposes(uint16_t orientation) {
    return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

// Where the stored element (x, y) of a w x h picture is shown.
void Shown(uint16_t orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* sx,
           uint32_t* sy) {
    // w and h are the stored size, not the shown one. For ORIENTATION_RIGHTTOP, with w = 3 and h =
    // 2, the stored element (0, 0) is shown at (1, 0) and (2, 1) at (0, 2), inside a shown picture
    // 2 wide and 3 high.
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        *sx = w - 1 - x, *sy = y;
        break;
    case ORIENTATION_BOTRIGHT:
        *sx = w - 1 - x, *sy = h - 1 - y;
        break;
    case ORIENTATION_BOTLEFT:
        *sx = x, *sy = h - 1 - y;
        break;
    case ORIENTATION_LEFTTOP:
        *sx = y, *sy = x;
        break;
    case ORIENTATION_RIGHTTOP:
        *sx = h - 1 - y, *sy = x;
        break;
    case ORIENTATION_RIGHTBOT:
        *sx = h - 1 - y, *sy = w - 1 - x;
        break;
    case ORIENTATION_LEFTBOT:
        *sx = y, *sy = w - 1 - x;
        break;
    default:
        *sx = x, *sy = y;
        break;
    }
}

void ClearPadding(uint8_t* row, uint32_t width) {
    if (width % 8 != 0) {
        // A width of 10 leaves two used bits in byte 1, so that byte is masked with 0xC0. The
        // guard also keeps a width that is a multiple of 8 from touching the byte after the row.
        row[width / 8] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
}

} // namespace

TiffInput::TiffInput(const std::string& path, uint32_t page) : path_(path) {
    // A local file is read by libtiff as it needs it, a strip at a time (one uncompressed strip
    // cut into pieces of some rows, no file mapping), so that memory holds no more of it than
    // a strip; standard input and pipes, which cannot be positioned, are read whole.
    if (path == kStandardStreamName) {
        memory_.bytes = ReadLocalBytes(path);
    } else {
        // From here on, fd_ >= 0 means that libtiff reads the file through the descriptor, and fd_
        // < 0 that the bytes are in memory_. CopyRawStrip makes the same distinction.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd_ < 0 || fstat(fd_, &info) != 0) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            if (fd_ >= 0) {
                close(fd_);
            }
            throw ToolError("open", std::strerror(error));
        }
        if (!S_ISREG(info.st_mode)) {
            const int fd = fd_;
            // Cleared before the pipe is read, so that the opening step below takes the memory
            // path. The local copy is what gets closed.
            fd_ = -1;
            try {
                if (S_ISDIR(info.st_mode)) {
                    throw ToolError("open", std::strerror(EISDIR));
                }
                memory_.bytes = ReadAllBytes(fd);
            } catch (...) {
                // An exception leaving a constructor runs no destructor of the object, so the
                // descriptor has to be closed here before passing the exception on.
                close(fd);
                throw;
            }
            close(fd);
        }
    }
    if (fd_ >= 0) {
        tiff_ = OpenDescriptorTiff(fd_, path, kReadPieces, &messages_);
        if (!tiff_) {
            // A failed TIFFFdOpen leaves the descriptor with its caller; after a successful one,
            // closing the TIFF handle closes it too.
            close(fd_);
            fd_ = -1;
        }
    } else {
        tiff_ = OpenMemoryTiff(&memory_, kReadPieces, &messages_);
    }
    if (!tiff_) {
        throw ToolError("read", messages_.First("not a TIFF file"));
    }
    TIFF* t = tiff_.get();
    pages_ = TIFFNumberOfDirectories(t);
    // Pages count from 1 and libtiff's directories from 0. Page 1 needs no call, since opening the
    // file has already read the first directory; page 3 selects directory 2.
    if (page < 1 || page > pages_ || (page > 1 && !TIFFSetDirectory(t, page - 1))) {
        throw ToolError("read", "the file has " + std::to_string(pages_) +
                                    (pages_ == 1 ? " page" : " pages") + ", not a page " +
                                    std::to_string(page));
    }
    uint16_t bits = 1;
    uint16_t samples = 1;
    // Both tags default to 1 in libtiff, so a file that omits them passes as bi-level.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (bits != 1 || samples != 1) {
        throw ToolError("read", "not a bi-level image (" + std::to_string(samples) +
                                    " samples of " + std::to_string(bits) + " bits)");
    }
    // A bi-level image without a photometric is taken as white-is-zero, as fax images are.
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric_) != 1) {
        photometric_ = PHOTOMETRIC_MINISWHITE;
    }
    if (photometric_ == PHOTOMETRIC_PALETTE) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        // libtiff hands back pointers into its own storage, one array for each colour. With one
        // bit per sample each array has two entries, which is why the loop stops at 2.
        if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
            throw ToolError("read", "a palette image without a colour map");
        }
        for (int i = 0; i < 2; ++i) {
            // Rec. 601 luma of the entry: dark entries are black.
            const double luma = 0.299 * red[i] + 0.587 * green[i] + 0.114 * blue[i];
            // Pure red (65535, 0, 0) has a luma of about 19595, below 32768, and counts as black;
            // pure green has about 38469 and counts as white. The two entries are judged
            // separately, so both can come out the same colour.
            paletteBlack_[i] = luma < kHalfIntensity ? 1 : 0;
        }
    } else if (photometric_ != PHOTOMETRIC_MINISWHITE && photometric_ != PHOTOMETRIC_MINISBLACK) {
        throw ToolError("read",
                        "not a bi-level image (photometric " + std::to_string(photometric_) + ")");
    }
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation_);
    if (orientation_ < ORIENTATION_TOPLEFT || orientation_ > ORIENTATION_LEFTBOT) {
        orientation_ = ORIENTATION_TOPLEFT; // an undefined value: taken as stored
    }
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &storedWidth_);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &storedHeight_);
    description_.compression = compression;
    description_.fillOrder = fillOrder;
    // The option word is read only for the coding it belongs to. The other one keeps its 0, which
    // CopyableStrip takes as no uncompressed mode.
    if (compression == COMPRESSION_CCITTFAX3) {
        TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &t4Options_);
    } else if (compression == COMPRESSION_CCITTFAX4) {
        TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &t6Options_);
    }

    float x = 0;
    float y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    const bool hasX = TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 && x > 0;
    const bool hasY = TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1 && y > 0;
    float xPosition = 0;
    float yPosition = 0;
    TIFFGetField(t, TIFFTAG_XPOSITION, &xPosition);
    TIFFGetField(t, TIFFTAG_YPOSITION, &yPosition);
    if (Transposes(orientation_)) {
        std::swap(x, y);
        std::swap(xPosition, yPosition);
    }
    const bool transposed = Transposes(orientation_);
    // The description gives the size as shown, while storedWidth_ and storedHeight_ keep the
    // file's own for decoding. A stored 1728 x 2200 picture with orientation 6 is described as
    // 2200 x 1728.
    description_.width = transposed ? storedHeight_ : storedWidth_;
    description_.height = transposed ? storedWidth_ : storedHeight_;
    // Values without a unit say nothing about dots per inch, so they are kept apart as an aspect
    // and hasResolution_ stays false. A missing vertical value takes the horizontal one, an aspect
    // of 1.
    if (unit == RESUNIT_NONE) {
        unitlessX_ = hasX ? x : 0;
        unitlessY_ = hasY ? y : unitlessX_;
    } else if (hasX || hasY) {
        // Dots per centimetre become dots per inch: 118.11 x 2.54 is 299.9994, which is rounded to
        // 300 in the description, while xDpi_ and yDpi_ keep the unrounded value.
        const double perInch = unit == RESUNIT_CENTIMETER ? kCentimetresPerInch : 1.0;
        hasResolution_ = true;
        xDpi_ = (hasX ? x : y) * perInch;
        yDpi_ = (hasY ? y : x) * perInch;
        description_.xResolution = static_cast<uint32_t>(std::lround(xDpi_));
        description_.yResolution = static_cast<uint32_t>(std::lround(yDpi_));
        // Positions are in the resolution's unit; the page holds picture elements.
        if (xPosition > 0) {
            // Dividing by perInch gives back the density in the file's own unit, which the
            // position is measured in. At 118.11 dots per centimetre, a position of 2 cm is 236
            // picture elements; multiplying by dots per inch would give 600.
            description_.xPosition =
                static_cast<uint32_t>(std::lround(xPosition * (xDpi_ / perInch)));
        }
        if (yPosition > 0) {
            description_.yPosition =
                static_cast<uint32_t>(std::lround(yPosition * (yDpi_ / perInch)));
        }
    }
}

bool TiffInput::CopyableStrip() const {
    TIFF* t = tiff_.get();
    const uint32_t compression = description_.compression;
    // Uncompressed mode is flagged by a different bit in each coding's option word, so the word
    // and the constant have to be chosen together.
    const bool uncompressedMode = compression == COMPRESSION_CCITTFAX3
                                      ? (t4Options_ & GROUP3OPT_UNCOMPRESSED) != 0
                                      : (t6Options_ & GROUP4OPT_UNCOMPRESSED) != 0;
    // Each condition rules out something a plain copy could not carry over: another coding,
    // several pieces to join, inverted polarity or a turned picture. Either fill order is
    // accepted, since the description passes it on with the bytes.
    return (compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) &&
           !uncompressedMode && !TIFFIsTiled(t) && TIFFNumberOfStrips(t) == 1 &&
           photometric_ == PHOTOMETRIC_MINISWHITE && orientation_ == ORIENTATION_TOPLEFT &&
           (description_.fillOrder == FILLORDER_MSB2LSB ||
            description_.fillOrder == FILLORDER_LSB2MSB);
}

void TiffInput::CopyRawStrip(const ByteSink& sink) {
    TIFF* t = tiff_.get();
    const uint64_t offset = TIFFGetStrileOffset(t, 0);
    const uint64_t count = TIFFGetStrileByteCount(t, 0);
    const uint64_t fileSize = TIFFGetSizeProc(t)(TIFFClientdata(t));
    // The offset is tested first so that fileSize - offset cannot wrap below zero, and the sum
    // offset + count, which could overflow, is never formed.
    if (offset > fileSize || count > fileSize - offset) {
        throw ToolError("read", "the strip lies past the end of the file");
    }
    if (fd_ < 0) {
        sink(memory_.bytes.data() + offset, static_cast<size_t>(count));
        return;
    }
    std::vector<uint8_t> piece(kRawPiece);
    for (uint64_t done = 0; done < count;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kRawPiece, count - done));
        // pread takes an explicit offset and leaves the descriptor's position alone, which libtiff
        // shares for its own reads.
        const ssize_t got = pread(fd_, piece.data(), want, static_cast<off_t>(offset + done));
        // A read interrupted by a signal is repeated from the same place, as `done` has not moved.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw ToolError("read",
                            got < 0 ? std::strerror(errno) : "the file ends inside the strip");
        }
        // A read may return less than was asked for, so only the bytes received are passed on and
        // counted; the next turn continues right behind them.
        sink(piece.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
}

void TiffInput::ToBlackIsOne(uint8_t* row) const {
    const size_t stride = (static_cast<size_t>(storedWidth_) + 7) / 8;
    // A row needs inverting when a stored 0 means black. A colour map with entry 0 white and entry
    // 1 black is already in the wanted form and falls through unchanged.
    const bool invert =
        photometric_ == PHOTOMETRIC_MINISBLACK ||
        (photometric_ == PHOTOMETRIC_PALETTE && paletteBlack_[0] == 1 && paletteBlack_[1] == 0);
    // When both map entries have the same colour, the stored bits carry no picture and the whole
    // row is filled with that colour.
    const bool allBlack =
        photometric_ == PHOTOMETRIC_PALETTE && paletteBlack_[0] == 1 && paletteBlack_[1] == 1;
    const bool allWhite =
        photometric_ == PHOTOMETRIC_PALETTE && paletteBlack_[0] == 0 && paletteBlack_[1] == 0;
    for (size_t i = 0; i < stride; ++i) {
        row[i] = allBlack   ? 0xFF
                 : allWhite ? 0x00
                 : invert   ? static_cast<uint8_t>(~row[i])
                            : row[i];
    }
    // Inverting or filling also turns the unused bits at the row's end to ones, so they are
    // cleared last.
    ClearPadding(row, storedWidth_);
}

void TiffInput::StoredRows(const RowSink& sink, uint32_t faultLimit, Progress* progress,
                           DecodeOutcome* outcome) {
    TIFF* t = tiff_.get();
    const size_t stride = (static_cast<size_t>(storedWidth_) + 7) / 8;
    // TIFFReadScanline writes a full scanline as libtiff counts it, while the code here works with
    // the stride from the width; the buffer holds the larger of the two.
    std::vector<uint8_t> row(std::max(static_cast<size_t>(TIFFScanlineSize(t)), stride) + 1);
    for (uint32_t y = 0; y < storedHeight_; ++y) {
        const uint32_t strip = TIFFComputeStrip(t, y, 0);
        const bool absent = strip < absent_.size() && absent_[strip];
        // A strip marked by CheckPieces is never read. The test on size comes first because
        // absent_ is indexed by strip number.
        if (absent || TIFFReadScanline(t, row.data(), y, 0) != 1) {
            // A message is added only if nothing has been counted since the reading began. A
            // failure that libtiff reports itself, or a piece already reported by CheckPieces, is
            // not counted again here.
            if (Faults() == faultsBefore_) {
                messages_.errors.push_back("row " + std::to_string(y) + " cannot be decoded");
            }
            // The row is cleared after a failed read because the decoder may have left part of it
            // written. Zero is white here, as the row bypasses ToBlackIsOne.
            std::memset(row.data(), 0, stride);
        } else {
            ToBlackIsOne(row.data());
        }
        sink(y, row.data());
        if (progress != nullptr) {
            progress->Update(y + 1, storedHeight_);
        }
        // Reaching the limit on the last row is not a stop, because the picture is complete by
        // then.
        if (faultLimit != 0 && Faults() - faultsBefore_ >= faultLimit && y + 1 < storedHeight_) {
            outcome->stopped = true;
            return;
        }
    }
}

void TiffInput::TiledRows(const RowSink& sink, uint32_t faultLimit, Progress* progress,
                          DecodeOutcome* outcome) {
    TIFF* t = tiff_.get();
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0) {
        throw ToolError("read", "the tiles have no size");
    }
    const size_t tileStride = (static_cast<size_t>(tileWidth) + 7) / 8;
    const size_t stride = (static_cast<size_t>(storedWidth_) + 7) / 8;
    // Only the tile rows inside the picture are decoded: a band, never a whole oversized tile.
    const uint32_t bandRows = std::min(tileHeight, storedHeight_);
    if (tileStride > kLargestTileBuffer / bandRows) {
        throw ToolError("read", "tiles of " + std::to_string(tileWidth) + " x " +
                                    std::to_string(tileHeight) +
                                    " picture elements are larger than this tool reads");
    }
    std::vector<uint8_t> tile(tileStride * bandRows);
    std::vector<uint8_t> band(stride * bandRows);
    for (uint32_t ty = 0; ty < storedHeight_; ty += tileHeight) {
        const uint32_t rows = std::min(tileHeight, storedHeight_ - ty);
        std::fill(band.begin(), band.end(), 0);
        for (uint32_t tx = 0; tx < storedWidth_; tx += tileWidth) {
            // The last tile in a row may reach past the right edge. At width 100 with tiles of 64,
            // the second tile starts at bit 64 and gives 36 columns.
            const uint32_t columns = std::min(tileWidth, storedWidth_ - tx);
            // Only the rows inside the picture are asked for, so the last band, or a tile taller
            // than the picture, fits the buffer. Any other returned size is treated as a failure.
            const tmsize_t want = static_cast<tmsize_t>(tileStride * rows);
            const uint32_t index = TIFFComputeTile(t, tx, ty, 0, 0);
            if ((index < absent_.size() && absent_[index]) ||
                TIFFReadEncodedTile(t, index, tile.data(), want) != want) {
                if (Faults() == faultsBefore_) {
                    messages_.errors.push_back("the tile at " + std::to_string(tx) + ", " +
                                               std::to_string(ty) + " cannot be decoded");
                }
                continue; // its elements stay white
            }
            for (uint32_t y = 0; y < rows; ++y) {
                // tx is the bit offset in the band's row. It falls on a byte boundary when the
                // tile width is a multiple of 8, which gives PlaceBits its fast path.
                PlaceBits(band.data() + stride * y, tx, tile.data() + tileStride * y, columns);
            }
        }
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* row = band.data() + stride * y;
            ToBlackIsOne(row);
            sink(ty + y, row);
        }
        if (progress != nullptr) {
            progress->Update(ty + rows, storedHeight_);
        }
        // Tiles are decoded a band at a time, so the limit is tested once a band and the count may
        // pass it before reading stops.
        if (faultLimit != 0 && Faults() - faultsBefore_ >= faultLimit &&
            ty + rows < storedHeight_) {
            outcome->stopped = true;
            return;
        }
    }
}

// The first message after the first `skip` ones: errors before warnings, in the order given.
std::string TiffInput::FaultText(size_t skip) const {
    std::vector<std::string> all = messages_.errors;
    all.insert(all.end(), messages_.warnings.begin(), messages_.warnings.end());
    // ReadRows calls this only after counting at least one new message, so the list has a last
    // element to fall back on.
    return skip < all.size() ? all[skip] : all.back();
}

void TiffInput::CheckPieces(bool lenient) {
    TIFF* t = tiff_.get();
    const bool tiled = TIFFIsTiled(t) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const uint64_t fileSize = TIFFGetSizeProc(t)(TIFFClientdata(t));
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    uint32_t pieceWidth = storedWidth_;
    uint32_t pieceRows = storedHeight_;
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &pieceRows);
    } else {
        // Without the tag libtiff gives the largest 32-bit value, meaning a single strip; the
        // minimum below cuts it to the picture's height.
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &pieceRows);
    }
    const uint64_t stride = (static_cast<uint64_t>(pieceWidth) + 7) / 8;
    absent_.assign(pieces, false);
    uint32_t absent = 0;
    uint32_t first = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        // The rows of the piece inside the picture (a tile's, or a last strip's, are fewer).
        const uint64_t top = tiled ? 0 : uint64_t{i} * pieceRows;
        const uint64_t rows = std::min<uint64_t>(
            {pieceRows, storedHeight_, storedHeight_ - std::min<uint64_t>(top, storedHeight_)});
        // The fewest bytes they can be coded in: all of them uncompressed, a byte a row in the
        // byte-aligned CCITT coding, a bit a row in Group 3 and 4, a byte in any other coding.
        const uint64_t need =
            compression == COMPRESSION_NONE ? stride * rows
            : compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ? rows
            : compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4
                ? (rows + 7) / 8
                : 1;
        const uint64_t offset = TIFFGetStrileOffset(t, i);
        const uint64_t count = TIFFGetStrileByteCount(t, i);
        // A piece with no rows in the picture is not held against the file. The remaining tests
        // repeat the order used in CopyRawStrip, so that the subtraction cannot wrap.
        if (rows > 0 && (count < std::max<uint64_t>(need, 1) || offset > fileSize ||
                         count > fileSize - offset)) {
            absent_[i] = true;
            first = absent++ == 0 ? i : first;
        }
    }
    if (absent == 0) {
        return;
    }
    const std::string claim = "the file's " + std::to_string(fileSize) +
                              " bytes cannot hold the image it claims: " + std::to_string(absent) +
                              " of its " + std::to_string(pieces) + (tiled ? " tiles" : " strips") +
                              (absent == 1 ? " lies" : " lie") +
                              " past its end or holds fewer bytes than its rows need (the first "
                              "is number " +
                              std::to_string(first) + ")";
    if (absent == pieces) {
        throw ToolError("read", claim); // nothing to salvage, lenient or not
    }
    if (!lenient) {
        throw ToolError("read", claim + "; --lenient converts the pieces present");
    }
    messages_.errors.push_back(claim); // the first fault; the pieces left out stay white
}

DecodeOutcome TiffInput::ReadRows(const RowSink& sink, uint32_t faultLimit, Progress* progress) {
    DecodeOutcome outcome;
    const size_t before = Faults(); // messages of the directory itself are no fault of the data
    // Set before CheckPieces runs, so that a claim it adds in lenient mode counts as a fault of
    // this reading.
    faultsBefore_ = before;
    // A limit of 0 means reading on whatever happens, and that is also what makes the check
    // lenient.
    CheckPieces(faultLimit == 0);
    // Stands in for an empty sink, so that a caller can decode just to count the faults.
    const RowSink ignore = [](uint32_t, const uint8_t*) {};
    if (orientation_ == ORIENTATION_TOPLEFT) {
        const RowSink& to = sink ? sink : ignore;
        if (TIFFIsTiled(tiff_.get())) {
            TiledRows(to, faultLimit, progress, &outcome);
        } else {
            StoredRows(to, faultLimit, progress, &outcome);
        }
    } else {
        // Turned or mirrored: the whole picture is needed before its first shown row.
        Bitmap shown(description_.width, description_.height);
        const RowSink place = [&](uint32_t y, const uint8_t* row) {
            for (uint32_t x = 0; x < storedWidth_; ++x) {
                // Only black elements are moved to their shown place. Rows arrive with black as 1
                // whatever the photometric, so one test is enough.
                if ((row[x / 8] >> (7 - x % 8)) & 1) {
                    uint32_t sx = 0;
                    uint32_t sy = 0;
                    Shown(orientation_, storedWidth_, storedHeight_, x, y, &sx, &sy);
                    shown.Set(sx, sy);
                }
            }
        };
        if (TIFFIsTiled(tiff_.get())) {
            TiledRows(place, faultLimit, progress, &outcome);
        } else {
            StoredRows(place, faultLimit, progress, &outcome);
        }
        if (sink) {
            // Rows of a turned picture are handed on only after a complete decode; when the limit
            // stopped it, the sink gets none. An upright picture's sink has already had the rows
            // before the stop.
            for (uint32_t y = 0; y < shown.height && !outcome.stopped; ++y) {
                sink(y, shown.Row(y));
            }
        }
    }
    outcome.faults = static_cast<uint32_t>(Faults() - before);
    if (outcome.faults > 0) {
        outcome.firstFault = FaultText(before);
    }
    return outcome;
}

} // namespace vektools
