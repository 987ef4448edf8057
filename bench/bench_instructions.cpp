// bench_instructions.cpp - the instructions one page costs, counted by callgrind: the bench's
// A4 Group 4 page at 300 dpi opened, read whole in 65535-byte host requests and closed through
// the driver's entries with the default file functions (document open, page open, the reads,
// page close, document close, free), or read by libtiff as one raw strip. Run under
// `valgrind --tool=callgrind --collect-atstart=no`: only the measured pages are collected, and
// the program prints how many there were, for run.sh to divide the total by.
//
//   vek_bench_instructions driver|libtiff [PAGES]
//   vek_bench_instructions --smoke
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "g4_page.h"

namespace {

constexpr int32_t kHostRequest = 65535;

} // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const std::string side = smoke ? "driver" : argc > 1 ? argv[1] : "driver";
    const int pages = smoke ? 2 : argc > 2 ? std::atoi(argv[2]) : 20;
    if ((side != "driver" && side != "libtiff") || pages <= 0) {
        std::fprintf(stderr, "usage: vek_bench_instructions driver|libtiff [PAGES] | --smoke\n");
        return 2;
    }
    vekbench::ScratchDir dir("instructions");
    vekbench::G4Page page;
    if (!vekbench::MakeG4Page(dir, smoke, &page)) {
        return 1;
    }
    vekbench::AlignedBuffer buffer(page.strip.size() + kHostRequest);
    const auto one = [&] {
        return side == "driver"
                   ? vekbench::ReadPda(page.pda, buffer.data(), kHostRequest, true)
                   : vekbench::ReadTiffStrip(page.tiff, "r", buffer.data(), buffer.size());
    };
    // The first page warms what a process does once (the library's first use, the caches).
    if (one() != static_cast<int64_t>(page.strip.size())) {
        std::fprintf(stderr, "vek_bench_instructions: the %s did not read the page\n",
                     side.c_str());
        return 1;
    }
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < pages; ++i) {
        if (one() != static_cast<int64_t>(page.strip.size())) {
            CALLGRIND_TOGGLE_COLLECT;
            std::fprintf(stderr, "vek_bench_instructions: the %s did not read the page\n",
                         side.c_str());
            return 1;
        }
    }
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("PAGES %d BYTES %zu\n", pages, page.strip.size());
    return 0;
}
