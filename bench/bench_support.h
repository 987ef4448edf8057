// bench_support.h - what the benchmark programs share: scratch directories, drawn pages, PDA
// pages written and read through the driver's entries, raw read and write loops, a counting
// I/O table and timing helpers. Standard C++ only, so that every target builds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vekpda.h"

namespace vekbench {

// A fresh directory under the system's temporary directory, removed with all it holds.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const;

  private:
    std::string path_;
};

// A bi-level page, one bit per picture element, most significant bit first, rows padded to whole
// bytes; a set bit is black.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowBytes = 0;
    std::vector<uint8_t> bits;
};

// A page that looks like typed text: lines of word-like glyph runs between margins, drawn from a
// fixed seed so that every run gets the same page.
Bitmap DrawTextPage(uint32_t width, uint32_t height, uint32_t seed);

// What a host tells the driver about a page it writes.
struct PageDescription {
    uint32_t width;
    uint32_t height;
    uint32_t compression; // TIFF Compression: 1 none, 3 Group 3, 4 Group 4
    uint32_t resolution;  // dots per inch, both directions
};

// Writes a one-page PDA file through the driver's entries with the default file functions,
// handing the page over in host requests of `request` bytes, `repeat` times the data (so that a
// large page needs no large buffer). The document runs on `fns` when given. False on any
// failure.
bool WritePda(const std::string& path, const PageDescription& page, const uint8_t* data,
              size_t size, int32_t request, uint32_t repeat = 1, const IOFns* fns = nullptr);

// Opens a PDA file through the driver's entries, reads its whole page in host requests of
// `request` bytes (at most 0xFFFF) into buffer (reused for every request when `keep` is false,
// else it must hold the page) and closes it again. The document runs on `fns` when given, else
// on the default file functions. The bytes of the page, or -1 on any failure.
int64_t ReadPda(const std::string& path, uint8_t* buffer, int32_t request, bool keep,
                const IOFns* fns = nullptr);

// The least any reader of the framed layout pays with one buffer of the driver's size per open
// file: raw reads of kFloorWindow bytes into `window` (page-aligned, each from where the file's
// 4 KiB page around the position begins, as the system copies fastest), the length fields parsed
// there and the block contents copied out in requests of `request` bytes into `out` (reused for
// every request when `keep` is false, else it must hold the page). The page's bytes, or -1.
constexpr size_t kFloorWindow = 65536;
int64_t BufferedFloorRead(const std::string& path, uint8_t* window, uint8_t* out, size_t request,
                          bool keep);

// The raw loops the driver is measured against: unbuffered C streams, one system call per chunk.
// RawRead reads the whole file in `chunk`-byte requests: its size, or -1. RawWrite writes
// `size` bytes of data `repeat` times in `chunk`-byte requests, replacing the file.
int64_t RawRead(const std::string& path, uint8_t* buffer, size_t chunk);
bool RawWrite(const std::string& path, const uint8_t* data, size_t size, size_t chunk,
              uint32_t repeat = 1);

// The size of a file, or -1.
int64_t FileSize(const std::string& path);

// A whole file's bytes (empty when it cannot be read), and a file replaced by bytes.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Deterministic filler bytes.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// A zero-filled buffer whose first byte is page-aligned, so that no side of a comparison copies
// between addresses that alias modulo 4 KiB by where its allocator happened to put it.
class AlignedBuffer {
  public:
    explicit AlignedBuffer(size_t size);
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

  private:
    std::vector<uint8_t> storage_;
    uint8_t* data_;
    size_t size_;
};

// The threads of the scaling figures: min(8, the processors the machine reports), at least 1.
int ScalingThreads();

// ---- Goals ----

// Prints one goal: what is compared, its ratio, the least ratio asked for, whether it holds.
// Returns whether it holds.
bool PrintGoal(const char* what, double ratio, double least);

// ---- Counting I/O table ----

// The calls a document made into its table, forwarded to the default functions.
struct CallCounts {
    int64_t opens = 0;
    int64_t reads = 0;
    int64_t writes = 0;
    int64_t seeks = 0;
    int64_t closes = 0;
    int64_t bytesRead = 0;
    int64_t bytesWritten = 0;
};

// A table of the default functions with every call counted into the returned counts, and
// `probe`, when set, called at the start of every call. One table is active at a time.
IOFns CountingTable(void (*probe)());
CallCounts& Counted();

// ---- Timing ----

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values);

} // namespace vekbench
