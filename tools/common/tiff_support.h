// tiff_support.h - libtiff handles whose errors and warnings are collected instead of printed,
// on TIFF images in memory or in files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

namespace vektools {

// What libtiff said about one handle; it must outlive the handle.
struct TiffMessages {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    size_t Count() const { return errors.size() + warnings.size(); }
    // The first error, else the first warning, else `otherwise`.
    std::string First(const std::string& otherwise) const;
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A TIFF file image in memory; writes grow it.
struct MemoryImage {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// Reading with strips as stored: libtiff otherwise cuts one uncompressed strip into many.
constexpr const char* kReadWhole = "rc";

// mode as TIFFOpen's ("r", "w"). Null on failure, with the reason in messages.
TiffHandle OpenMemoryTiff(MemoryImage* image, const char* mode, TiffMessages* messages);
TiffHandle OpenFileTiff(const std::string& path, const char* mode, TiffMessages* messages);

} // namespace vektools
