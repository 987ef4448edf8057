// bench_page.cpp - pages per second: the bench's text page as a Group 4 A4 page at 300 dpi,
// opened, read whole in 32 KiB host requests and closed through the driver's entries with the
// default file functions, against libtiff opening a one-strip TIFF of the same bytes (mapped,
// "r", and read, "rm") with TIFFReadRawStrip, and against raw open, read and close of the PDA
// file in the host's request size and in 64 KiB. Every side reads into a page-aligned buffer.
// Beside them, the least any reader of the framed layout pays per page with one 64 KiB buffer:
// raw reads into it, the length fields parsed there and the block contents copied out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "g4_page.h"
#include "gbench_main.h"

namespace {

using vekbench::G4Page;

constexpr int32_t kHostRequest = 32768;

struct Fixture {
    vekbench::ScratchDir dir{"page"};
    G4Page page;
    int64_t pdaBytes = 0;
    std::unique_ptr<vekbench::AlignedBuffer> buffer;
    vekbench::AlignedBuffer window{vekbench::kFloorWindow};
};
Fixture* gFixture = nullptr;

void DriverPage(benchmark::State& state) {
    const G4Page& page = gFixture->page;
    uint8_t* buffer = gFixture->buffer->data();
    for (auto _ : state) {
        const int64_t got = vekbench::ReadPda(page.pda, buffer, kHostRequest, true);
        if (got != static_cast<int64_t>(page.strip.size())) {
            state.SkipWithError("the driver did not read the page");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void LibtiffPage(benchmark::State& state, const char* mode) {
    const G4Page& page = gFixture->page;
    uint8_t* buffer = gFixture->buffer->data();
    for (auto _ : state) {
        const int64_t got = vekbench::ReadTiffStrip(page.tiff, mode, buffer, page.strip.size());
        if (got != static_cast<int64_t>(page.strip.size())) {
            state.SkipWithError("libtiff did not read the strip");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void LibtiffMapped(benchmark::State& state) {
    LibtiffPage(state, "r");
}

void LibtiffUnmapped(benchmark::State& state) {
    LibtiffPage(state, "rm");
}

void RawPage(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    uint8_t* buffer = gFixture->buffer->data();
    for (auto _ : state) {
        if (vekbench::RawRead(gFixture->page.pda, buffer, chunk) != gFixture->pdaBytes) {
            state.SkipWithError("the raw loop did not read the file");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BufferedFloorPage(benchmark::State& state) {
    const G4Page& page = gFixture->page;
    uint8_t* buffer = gFixture->buffer->data();
    for (auto _ : state) {
        if (vekbench::BufferedFloorRead(page.pda, gFixture->window.data(), buffer, kHostRequest,
                                        true) != static_cast<int64_t>(page.strip.size())) {
            state.SkipWithError("the buffered floor did not read the page");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DriverPage)->UseRealTime();
BENCHMARK(BufferedFloorPage)->UseRealTime();
BENCHMARK(LibtiffMapped)->UseRealTime();
BENCHMARK(LibtiffUnmapped)->UseRealTime();
BENCHMARK(RawPage)->Arg(kHostRequest)->Arg(65536)->UseRealTime();

void Summary(const vekbench::Results& results) {
    const double driver = results.Seconds("DriverPage");
    const double mapped = results.Seconds("LibtiffMapped");
    const double unmapped = results.Seconds("LibtiffUnmapped");
    const double raw32 = results.Seconds("RawPage/32768");
    const double raw64 = results.Seconds("RawPage/65536");
    if (driver <= 0 || mapped <= 0 || unmapped <= 0 || raw32 <= 0 || raw64 <= 0) {
        return;
    }
    std::printf("\nper page (Group 4 A4 page at 300 dpi, %u x %u, %zu bytes; PDA file %lld "
                "bytes; medians of the interleaved repetitions):\n",
                gFixture->page.width, gFixture->page.height, gFixture->page.strip.size(),
                static_cast<long long>(gFixture->pdaBytes));
    auto line = [](const char* what, double seconds) {
        std::printf("  %-40s %9.0f pages/s  (%.1f us per page)\n", what, 1 / seconds,
                    seconds * 1e6);
    };
    line("driver, 32 KiB requests", driver);
    line("libtiff, mapped (\"r\")", mapped);
    line("libtiff, read (\"rm\")", unmapped);
    line("raw open, read 32 KiB, close", raw32);
    line("raw open, read 64 KiB, close", raw64);
    vekbench::PrintGoal("pages per second, driver / libtiff read (\"rm\")", unmapped / driver, 1.5);
    vekbench::PrintGoal("pages per second, driver / libtiff mapped (\"r\")", mapped / driver, 1.8);
    vekbench::PrintGoal("pages per second, driver / raw open, read 64 KiB, close", raw64 / driver,
                        0.6);
    std::printf("  (driver / raw open, read 32 KiB, close: %.2f)\n", raw32 / driver);
    const double floor = results.Seconds("BufferedFloorPage");
    if (floor > 0) {
        // What the layout and one 64 KiB buffer allow: the system's copy into the buffer and a
        // second copy out of it, which a raw read of the file does not make.
        std::printf("  least a reader with one 64 KiB buffer pays: %.1f us per page; raw open, "
                    "read 64 KiB, close / that reader %.2f\n",
                    floor * 1e6, raw64 / floor);
        vekbench::PrintGoal("pages per second, driver / that reader", floor / driver, 0.8);
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = vekbench::SmokeRun(&argc, argv);
    auto fixture = std::make_unique<Fixture>();
    if (!vekbench::MakeG4Page(fixture->dir, smoke, &fixture->page)) {
        std::fprintf(stderr, "vek_bench_page: cannot make the Group 4 page\n");
        return 1;
    }
    fixture->pdaBytes = vekbench::FileSize(fixture->page.pda);
    fixture->buffer = std::make_unique<vekbench::AlignedBuffer>(std::max<size_t>(
        fixture->page.strip.size() + kHostRequest, static_cast<size_t>(fixture->pdaBytes) + 65536));
    // Both roads must give the same bytes before either is timed.
    std::vector<uint8_t> check(fixture->buffer->size());
    if (vekbench::ReadPda(fixture->page.pda, check.data(), kHostRequest, true) !=
            static_cast<int64_t>(fixture->page.strip.size()) ||
        !std::equal(fixture->page.strip.begin(), fixture->page.strip.end(), check.begin())) {
        std::fprintf(stderr, "vek_bench_page: the driver reads other bytes than were written\n");
        return 1;
    }
    gFixture = fixture.get();
    const int status = vekbench::RunAndSummarize(argc, argv, smoke, Summary);
    gFixture = nullptr;
    return status;
}
