// tiff_support.h - libtiff handles whose errors and warnings are collected instead of printed,
// on TIFF images in memory or in files.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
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

// A TIFF file image of one strip whose strip bytes are not part of it: the bytes before the
// strip and those after it are held, the strip's are the caller's, so that libtiff reads and
// lays out a file around a strip of any size without a copy of it. Read, the strip's bytes
// come from `strip`. Written, the bytes libtiff appends from the first write after inStrip is
// set up to its next seek are the strip's: they go to stripSink and are not kept.
struct SplitImage {
    std::vector<uint8_t> head; // the bytes before the strip
    std::vector<uint8_t> tail; // the bytes after it
    uint64_t stripSize = 0;
    const uint8_t* strip = nullptr;                        // reading: stripSize bytes
    std::function<void(const uint8_t*, size_t)> stripSink; // writing; empty: dropped
    bool inStrip = false;                                  // writing: appends are the strip's
    std::exception_ptr failure; // what stripSink threw (libtiff saw a failed write)
    uint64_t position = 0;
};

// Reading with strips as stored: libtiff otherwise cuts one uncompressed strip into many.
constexpr const char* kReadWhole = "rc";

// mode as TIFFOpen's ("r", "w"). Null on failure, with the reason in messages.
TiffHandle OpenMemoryTiff(MemoryImage* image, const char* mode, TiffMessages* messages);
TiffHandle OpenSplitTiff(SplitImage* image, const char* mode, TiffMessages* messages);
TiffHandle OpenFileTiff(const std::string& path, const char* mode, TiffMessages* messages);
// An open file descriptor, which the handle closes from then on (on failure it stays open).
TiffHandle OpenDescriptorTiff(int fd, const std::string& name, const char* mode,
                              TiffMessages* messages);

} // namespace vektools
