// bench_portable.cpp - the per-page and streaming figures as a plain timing program that builds
// for every target, so that one run natively and one under Wine give the native/Wine ratio. No
// Google Benchmark and no libtiff: the page is filler bytes of a Group 4 page's size (the
// driver never decodes), and raw loops over the same files run beside the driver, case after
// case in turn, every round.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "stream_page.h"

namespace {

using vekbench::kStreamRequest;

struct Options {
    bool smoke = false;
    int rounds = 7;
    uint32_t streamMiB = 256;
    int pagesPerRound = 200;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--smoke") {
            o.smoke = true;
            o.rounds = 1;
            o.streamMiB = 1;
            o.pagesPerRound = 2;
        } else if (arg == "--rounds") {
            o.rounds = std::max(1, std::atoi(value));
            ++i;
        } else if (arg == "--stream-mib") {
            o.streamMiB = static_cast<uint32_t>(std::max(1, std::atoi(value)));
            ++i;
        } else if (arg == "--pages") {
            o.pagesPerRound = std::max(1, std::atoi(value));
            ++i;
        } else {
            std::fprintf(stderr, "usage: vek_bench_portable [--smoke] [--rounds N] "
                                 "[--stream-mib N] [--pages N]\n");
            std::exit(2);
        }
    }
    return o;
}

struct Case {
    const char* key;
    std::function<bool()> run; // one timed unit; false on failure
    double units;              // pages or passes the unit stands for
    std::vector<double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    vekbench::ScratchDir dir("portable");
    constexpr size_t kPageBytes = 51200;
    const std::vector<uint8_t> pageData = vekbench::PatternBytes(kPageBytes, 1729);
    const std::string page = dir.File("page.pda");
    const vekbench::StreamPage stream = vekbench::MakeStreamPage(options.streamMiB);
    const std::string streamPda = dir.File("stream.pda");
    const std::string written = dir.File("written.pda");
    if (!vekbench::WritePda(page, vekbench::PageDescription{2480, 3508, 4, 300}, pageData.data(),
                            pageData.size(), kStreamRequest) ||
        !vekbench::WriteStreamPage(streamPda, stream)) {
        std::fprintf(stderr, "vek_bench_portable: cannot write the pages\n");
        return 1;
    }
    const int64_t pageFile = vekbench::FileSize(page);
    const int64_t streamFile = vekbench::FileSize(streamPda);
    std::vector<uint8_t> buffer(kPageBytes + kStreamRequest);
    const int pages = options.pagesPerRound;

    std::vector<Case> cases = {
        {"page_driver",
         [&] {
             for (int i = 0; i < pages; ++i) {
                 if (vekbench::ReadPda(page, buffer.data(), kStreamRequest, true) !=
                     static_cast<int64_t>(kPageBytes)) {
                     return false;
                 }
             }
             return true;
         },
         static_cast<double>(pages),
         {}},
        {"page_raw",
         [&] {
             for (int i = 0; i < pages; ++i) {
                 if (vekbench::RawRead(page, buffer.data(), kStreamRequest) != pageFile) {
                     return false;
                 }
             }
             return true;
         },
         static_cast<double>(pages),
         {}},
        {"read_driver",
         [&] {
             return vekbench::ReadPda(streamPda, buffer.data(), kStreamRequest, false) ==
                    static_cast<int64_t>(stream.bytes);
         },
         1,
         {}},
        {"read_raw2048",
         [&] { return vekbench::RawRead(streamPda, buffer.data(), 2048) == streamFile; },
         1,
         {}},
        {"read_raw32k",
         [&] { return vekbench::RawRead(streamPda, buffer.data(), kStreamRequest) == streamFile; },
         1,
         {}},
        {"write_driver", [&] { return vekbench::WriteStreamPage(written, stream); }, 1, {}},
        {"write_raw2048",
         [&] {
             return vekbench::RawWrite(written, stream.pattern.data(), stream.pattern.size(), 2048,
                                       stream.repeat);
         },
         1,
         {}},
    };
    // Every round runs every case once, starting one case later each round.
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
            Case& c = cases[(k + static_cast<size_t>(round)) % cases.size()];
            const auto start = vekbench::Clock::now();
            if (!c.run()) {
                std::fprintf(stderr, "vek_bench_portable: %s failed\n", c.key);
                return 1;
            }
            c.seconds.push_back(vekbench::SecondsSince(start) / c.units);
        }
    }
    auto median = [&](const char* key) {
        for (const Case& c : cases) {
            if (std::strcmp(c.key, key) == 0) {
                return vekbench::Median(c.seconds);
            }
        }
        return 0.0;
    };
    for (const Case& c : cases) {
        std::printf("RESULT %s %.9g\n", c.key, vekbench::Median(c.seconds));
    }
    const double mb = static_cast<double>(streamFile) / 1e6;
    const double data = static_cast<double>(stream.bytes) / 1e6;
    std::printf("medians of %d rounds; page of %zu bytes, streamed page of %u MiB\n",
                options.rounds, kPageBytes, options.streamMiB);
    std::printf("  per page: driver %.0f pages/s, raw open+read+close %.0f pages/s, "
                "driver/raw %.2f\n",
                1 / median("page_driver"), 1 / median("page_raw"),
                median("page_raw") / median("page_driver"));
    std::printf("  streaming read: driver %.0f MB/s, raw 2048 %.0f MB/s, raw 32 KiB %.0f MB/s; "
                "driver/raw 2048 %.2f, driver/raw 32 KiB %.2f\n",
                mb / median("read_driver"), mb / median("read_raw2048"), mb / median("read_raw32k"),
                median("read_raw2048") / median("read_driver"),
                median("read_raw32k") / median("read_driver"));
    std::printf("  streaming write: driver %.0f MB/s, raw 2048 %.0f MB/s; driver/raw 2048 %.2f\n",
                data / median("write_driver"), data / median("write_raw2048"),
                median("write_raw2048") / median("write_driver"));
    return 0;
}
