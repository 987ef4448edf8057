// tiff_files.cpp - reading the first image of a bi-level TIFF through libtiff, strips or tiles,
// and writing byte images to files.
#include "tiff_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "progress.h"
#include "tool_error.h"

namespace vektools {

namespace {

constexpr double kCentimetresPerInch = 2.54;

} // namespace

TiffInput::TiffInput(const std::string& path) : path_(path) {
    tiff_ = OpenFileTiff(path, kReadWhole, &messages_);
    if (!tiff_) {
        throw ToolError("read", messages_.First("not a TIFF file"));
    }
    TIFF* t = tiff_.get();
    uint16_t bits = 1;
    uint16_t samples = 1;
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
    if (photometric_ != PHOTOMETRIC_MINISWHITE && photometric_ != PHOTOMETRIC_MINISBLACK) {
        throw ToolError("read",
                        "not a bi-level image (photometric " + std::to_string(photometric_) + ")");
    }
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &description_.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &description_.height);
    description_.compression = compression;
    description_.fillOrder = fillOrder;
    if (compression == COMPRESSION_CCITTFAX3) {
        TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &t4Options_);
    } else if (compression == COMPRESSION_CCITTFAX4) {
        TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &t6Options_);
    }

    float x = 0;
    float y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double perInch = unit == RESUNIT_CENTIMETER ? kCentimetresPerInch : 1.0;
    if (unit != RESUNIT_NONE && TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 && x > 0) {
        hasResolution_ = true;
        xDpi_ = x * perInch;
        yDpi_ = TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1 && y > 0 ? y * perInch : xDpi_;
        description_.xResolution = static_cast<uint32_t>(std::lround(xDpi_));
        description_.yResolution = static_cast<uint32_t>(std::lround(yDpi_));
        // Positions are in the resolution's unit; the page holds picture elements.
        float position = 0;
        if (TIFFGetField(t, TIFFTAG_XPOSITION, &position) == 1 && position > 0) {
            description_.xPosition = static_cast<uint32_t>(std::lround(position * x));
        }
        if (TIFFGetField(t, TIFFTAG_YPOSITION, &position) == 1 && position > 0) {
            description_.yPosition = static_cast<uint32_t>(std::lround(position * (y > 0 ? y : x)));
        }
    }
}

bool TiffInput::CopyableStrip() const {
    TIFF* t = tiff_.get();
    const uint32_t compression = description_.compression;
    const bool uncompressedMode = compression == COMPRESSION_CCITTFAX3
                                      ? (t4Options_ & GROUP3OPT_UNCOMPRESSED) != 0
                                      : (t6Options_ & GROUP4OPT_UNCOMPRESSED) != 0;
    return (compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) &&
           !uncompressedMode && !TIFFIsTiled(t) && TIFFNumberOfStrips(t) == 1 &&
           photometric_ == PHOTOMETRIC_MINISWHITE &&
           (description_.fillOrder == FILLORDER_MSB2LSB ||
            description_.fillOrder == FILLORDER_LSB2MSB);
}

std::vector<uint8_t> TiffInput::RawStrip() {
    const tmsize_t size = TIFFRawStripSize(tiff_.get(), 0);
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    if (size < 0 || TIFFReadRawStrip(tiff_.get(), 0, bytes.data(), size) != size) {
        throw ToolError("read", messages_.First("the strip cannot be read"));
    }
    return bytes;
}

Bitmap TiffInput::Picture(Progress* progress) {
    TIFF* t = tiff_.get();
    Bitmap picture(description_.width, description_.height);
    const size_t errorsBefore = messages_.errors.size();
    if (TIFFIsTiled(t)) {
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tileHeight);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
        const size_t tileStride = (static_cast<size_t>(tileWidth) + 7) / 8;
        for (uint32_t ty = 0; ty < picture.height; ty += tileHeight) {
            for (uint32_t tx = 0; tx < picture.width; tx += tileWidth) {
                if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0) {
                    throw ToolError("read", messages_.First("a tile cannot be read"));
                }
                // Tile widths are multiples of 16, so every tile starts on a byte.
                for (uint32_t y = 0; y < tileHeight && ty + y < picture.height; ++y) {
                    const size_t bytes = std::min(tileStride, picture.Stride() - tx / 8);
                    std::memcpy(picture.Row(ty + y) + tx / 8, tile.data() + y * tileStride, bytes);
                }
            }
            if (progress != nullptr) {
                progress->Update(std::min(ty + tileHeight, picture.height), picture.height, "rows");
            }
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)) + 1);
        for (uint32_t y = 0; y < picture.height; ++y) {
            if (TIFFReadScanline(t, row.data(), y, 0) != 1) {
                throw ToolError("read",
                                messages_.First("row " + std::to_string(y) + " cannot be decoded"));
            }
            std::memcpy(picture.Row(y), row.data(), picture.Stride());
            if (progress != nullptr) {
                progress->Update(y + 1, picture.height, "rows");
            }
        }
    }
    if (messages_.errors.size() > errorsBefore) {
        throw ToolError("read", messages_.errors[errorsBefore]);
    }
    if (photometric_ == PHOTOMETRIC_MINISBLACK) {
        for (uint8_t& b : picture.bits) {
            b = static_cast<uint8_t>(~b);
        }
    }
    picture.ClearPadding();
    return picture;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw ToolError("write", std::strerror(errno));
    }
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const int error = written == bytes.size() ? 0 : errno;
    if (std::fclose(file) != 0 || error != 0) {
        throw ToolError("write", std::strerror(error != 0 ? error : errno));
    }
}

} // namespace vektools
