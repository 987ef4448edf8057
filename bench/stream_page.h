// stream_page.h - the large uncompressed page of the streaming figures: its size and shape, and
// its file written through the driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"

namespace vekbench {

constexpr int32_t kStreamRequest = 32768; // the host's request; a read result has 16 bits

// An uncompressed page of `mib` MiB at 1200 dpi, whose sizes fit the header's five digits:
// 32768 picture elements wide, 256 rows per MiB.
struct StreamPage {
    PageDescription description;
    uint64_t bytes;
    std::vector<uint8_t> pattern; // one host request of page data, written again and again
    uint32_t repeat;
};

StreamPage MakeStreamPage(uint32_t mib);

// Writes the page to path through the driver, on `fns` when given; false on failure.
bool WriteStreamPage(const std::string& path, const StreamPage& page, const IOFns* fns = nullptr);

} // namespace vekbench
