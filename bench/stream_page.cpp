// stream_page.cpp - the large uncompressed page of the streaming figures.
#include "stream_page.h"

namespace vekbench {

StreamPage MakeStreamPage(uint32_t mib) {
    StreamPage page;
    constexpr uint32_t kWidth = 32768;
    // One row takes 32768 / 8 = 4096 bytes, and 1048576 / 4096 gives the rows.
    constexpr uint32_t kRowsPerMiB = (1u << 20) / (kWidth / 8);
    page.description = PageDescription{kWidth, kRowsPerMiB * mib, 1, 1200};
    page.bytes = static_cast<uint64_t>(mib) << 20;
    page.pattern = PatternBytes(kStreamRequest, 4711);
    // Divides without remainder, at 32 requests per MiB: 4 MiB is 4194304 bytes, so the pattern
    // goes out 128 times and fills 1024 rows exactly.
    page.repeat = static_cast<uint32_t>(page.bytes / kStreamRequest);
    return page;
}

bool WriteStreamPage(const std::string& path, const StreamPage& page, const IOFns* fns) {
    return WritePda(path, page.description, page.pattern.data(), page.pattern.size(),
                    kStreamRequest, page.repeat, fns);
}

} // namespace vekbench
