// bench_portable.cpp - the figures of the goals as a plain timing program that builds for
// every target, so that one run natively and one under Wine give the Wine/native ratio of each.
// No Google Benchmark and no libtiff: the page is filler bytes of the Group 4 page's size (the
// driver never decodes), and raw loops over the same files run beside the driver, case after
// case in turn, every round. Prints "RESULT key seconds" per case and "FIGURE key ratio" per
// figure.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "stream_page.h"

namespace {

using vekbench::kStreamRequest;

// One byte short of 64 KiB, so requests drift against the 2048-byte blocks of the page: 65535 is
// 31 whole blocks and 2047 bytes, and the second request starts on the last byte of a block.
constexpr int32_t kOddRequest = 65535;
constexpr size_t kRawPageChunk = 65536;
// Gives 43 full blocks of 2048 bytes and a last one of 252, so a page read also meets a short
// block.
constexpr size_t kPageBytes = 88316; // the Group 4 text page's strip

struct Options {
    bool smoke = false;
    int rounds = 7;
    uint32_t streamMiB = 64;
    int pagesPerRound = 200;
};

// Arguments apply from left to right and a later one wins: "--smoke --rounds 3" runs three rounds
// on the small sizes, while "--rounds 3 --smoke" falls back to one.
Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The bounds test matters because argv[argc] is a null pointer, which atoi cannot take.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--smoke") {
            o.smoke = true;
            o.rounds = 1;
            o.streamMiB = 1;
            o.pagesPerRound = 2;
        } else if (arg == "--rounds") {
            // atoi gives 0 for text that is no number and max lifts it to 1, so at least one round
            // runs and each case has a time to take the median of.
            o.rounds = std::max(1, std::atoi(value));
            ++i;
        } else if (arg == "--stream-mib") {
            // The clamp comes before the cast; a negative count would otherwise wrap to a huge
            // unsigned size.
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
    std::string key;
    std::function<bool()> run; // one timed unit; false on failure
    double units;              // pages or passes the unit stands for
    // One entry per round, already divided by units, so cases of different size compare directly.
    std::vector<double> seconds;
};

// Runs `pages` page roads on each of `threads` threads at once, thread t on its own name; true
// when every road succeeded.
bool OnThreads(int threads, int pages, const std::function<bool(int)>& road) {
    // Shared by the threads: the first failure clears it, and the others stop before their next
    // page instead of finishing their share.
    std::atomic<bool> ok{true};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference,
        // which holds only because the threads are joined before this function returns. Starting
        // and joining fall inside the timed unit, which is why the one-thread cases come through
        // here too and bear the same kind of cost.
        running.emplace_back([&, t] {
            for (int i = 0; i < pages && ok; ++i) {
                if (!road(t)) {
                    ok = false;
                }
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    const int threads = vekbench::ScalingThreads();
    vekbench::ScratchDir dir("portable");
    const std::vector<uint8_t> pageData = vekbench::PatternBytes(kPageBytes, 1729);
    const vekbench::PageDescription g4{2479, 3508, 4, 300};
    std::vector<std::string> files;
    std::vector<std::string> memories;
    // Each thread gets a file and a memory name of its own, so that no two threads open the same
    // document.
    for (int t = 0; t < threads; ++t) {
        files.push_back(dir.File("page-" + std::to_string(t) + ".pda"));
        memories.push_back("mem:page-" + std::to_string(t));
        if (!vekbench::WritePda(files.back(), g4, pageData.data(), pageData.size(),
                                kStreamRequest) ||
            !vekbench::WritePda(memories.back(), g4, pageData.data(), pageData.size(),
                                kStreamRequest)) {
            std::fprintf(stderr, "vek_bench_portable: cannot write the pages\n");
            return 1;
        }
    }
    const vekbench::StreamPage stream = vekbench::MakeStreamPage(options.streamMiB);
    const std::string streamPda = dir.File("stream.pda");
    const std::string written = dir.File("written.pda");
    // The driver and the raw loop both write from this one page-aligned copy, so the source's
    // alignment cannot favour either.
    vekbench::AlignedBuffer pattern(stream.pattern.size());
    std::memcpy(pattern.data(), stream.pattern.data(), pattern.size());
    if (!vekbench::WriteStreamPage(streamPda, stream)) {
        std::fprintf(stderr, "vek_bench_portable: cannot write the streamed page\n");
        return 1;
    }
    // Raw loops are checked against the size of the file, framing included, while driver reads are
    // checked against the page data alone.
    const int64_t pageFile = vekbench::FileSize(files[0]);
    const int64_t streamFile = vekbench::FileSize(streamPda);
    std::vector<std::unique_ptr<vekbench::AlignedBuffer>> buffers;
    for (int t = 0; t < threads; ++t) {
        // 88316 + 131072 = 219388 bytes, one buffer per thread: room for a whole page and more
        // than one request of the largest size. The streamed page at its default size does not
        // fit, so its requests have to reuse the space.
        buffers.push_back(std::make_unique<vekbench::AlignedBuffer>(kPageBytes + (1 << 17)));
    }
    const int pages = options.pagesPerRound;
    auto driverPage = [&](const std::string& name, int t) {
        return vekbench::ReadPda(name, buffers[t]->data(), kStreamRequest, true) ==
               static_cast<int64_t>(kPageBytes);
    };
    auto rawPage = [&](int t) {
        return vekbench::RawRead(files[t], buffers[t]->data(), kRawPageChunk) == pageFile;
    };
    auto streamRead = [&](int32_t request) {
        return vekbench::ReadPda(streamPda, buffers[0]->data(), request, false) ==
               static_cast<int64_t>(stream.bytes);
    };
    auto rawRead = [&](size_t chunk) {
        return vekbench::RawRead(streamPda, buffers[0]->data(), chunk) == streamFile;
    };
    // Divisors that turn a case's wall time into seconds per page. With 200 pages and 4 threads,
    // all is 800, so perfect scaling shows as a quarter of the one-thread time.
    const double each = static_cast<double>(pages);
    const double all = static_cast<double>(pages) * threads;
    std::vector<Case> cases = {
        {"page_driver",
         [&] { return OnThreads(1, pages, [&](int) { return driverPage(files[0], 0); }); },
         each,
         {}},
        {"page_raw",
         [&] { return OnThreads(1, pages, [&](int) { return rawPage(0); }); },
         each,
         {}},
        {"threads_driver_files",
         [&] { return OnThreads(threads, pages, [&](int t) { return driverPage(files[t], t); }); },
         all,
         {}},
        {"threads_driver_memory",
         [&] {
             return OnThreads(threads, pages, [&](int t) { return driverPage(memories[t], t); });
         },
         all,
         {}},
        {"threads_raw", [&] { return OnThreads(threads, pages, rawPage); }, all, {}},
        {"page_driver_memory",
         [&] { return OnThreads(1, pages, [&](int) { return driverPage(memories[0], 0); }); },
         each,
         {}},
        {"read_driver_32k", [&] { return streamRead(kStreamRequest); }, 1, {}},
        {"read_raw_32k", [&] { return rawRead(kStreamRequest); }, 1, {}},
        {"read_driver_65535", [&] { return streamRead(kOddRequest); }, 1, {}},
        {"read_raw_65535", [&] { return rawRead(kOddRequest); }, 1, {}},
        {"write_driver_32k",
         [&] {
             return vekbench::WritePda(written, stream.description, pattern.data(), pattern.size(),
                                       kStreamRequest, stream.repeat);
         },
         1,
         {}},
        {"write_raw_32k",
         [&] {
             // Writes to the same name as the driver's case and the same page data, but with no
             // framing around it.
             return vekbench::RawWrite(written, pattern.data(), pattern.size(), kStreamRequest,
                                       stream.repeat);
         },
         1,
         {}},
    };
    // Every round runs every case once, starting one case later each round.
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
            // In round 3, k = 10 picks (10 + 3) % 12 = 1, page_raw. The order around the ring
            // stays, so a driver case and its raw partner still run close together, while the
            // place in the round changes.
            Case& c = cases[(k + static_cast<size_t>(round)) % cases.size()];
            const auto start = vekbench::Clock::now();
            // A failed case ends the program before a RESULT line is printed, so a reader of the
            // output never gets a partial set.
            if (!c.run()) {
                std::fprintf(stderr, "vek_bench_portable: %s failed\n", c.key.c_str());
                return 1;
            }
            c.seconds.push_back(vekbench::SecondsSince(start) / c.units);
        }
    }
    // Keys must match those in cases letter for letter: an unknown one yields 0, which shows up
    // only as a meaningless ratio.
    auto median = [&](const char* key) {
        for (const Case& c : cases) {
            if (c.key == key) {
                return vekbench::Median(c.seconds);
            }
        }
        return 0.0;
    };
    for (const Case& c : cases) {
        std::printf("RESULT %s %.9g\n", c.key.c_str(), vekbench::Median(c.seconds));
    }
    struct Figure {
        const char* key;
        const char* what;
        double value;
    };
    // Times are divided raw by driver, so a value is the driver's speed as a share of raw: 10 us
    // against 20 us gives 0.5. The thread figures divide two speed-ups: 20 us to 5 us is 4 for the
    // driver, 10 us to 2 us is 5 for raw, giving 0.8.
    const Figure figures[] = {
        {"page_over_raw", "per page, driver / raw open, read 64 KiB, close",
         median("page_raw") / median("page_driver")},
        {"read_over_raw_32k", "streaming read, driver / raw, 32 KiB requests",
         median("read_raw_32k") / median("read_driver_32k")},
        {"read_over_raw_65535", "streaming read, driver / raw, 65535-byte requests",
         median("read_raw_65535") / median("read_driver_65535")},
        {"write_over_raw_32k", "streaming write, driver / raw, 32 KiB",
         median("write_raw_32k") / median("write_driver_32k")},
        {"threads_gain_files", "gain from T threads, driver on files / raw",
         (median("page_driver") / median("threads_driver_files")) /
             (median("page_raw") / median("threads_raw"))},
        {"threads_gain_memory", "gain from T threads, driver on \"mem:\" names / raw",
         (median("page_driver_memory") / median("threads_driver_memory")) /
             (median("page_raw") / median("threads_raw"))},
    };
    std::printf("medians of %d rounds; page of %zu bytes, streamed page of %u MiB, T = %d "
                "threads\n",
                options.rounds, kPageBytes, options.streamMiB, threads);
    for (const Figure& f : figures) {
        std::printf("FIGURE %-20s %8.3f  %s\n", f.key, f.value, f.what);
    }
    // The ratios are only reported, not judged, so a slow driver does not change the exit status.
    return 0;
}
