// bench_page.cpp - pages per second: a Group 4 A4 page opened, read whole and closed through the
// driver's entries with the default file functions, against libtiff opening a one-strip TIFF
// of the same bytes and reading them with TIFFReadRawStrip.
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
    std::vector<uint8_t> buffer;
};
Fixture* gFixture = nullptr;

void DriverPage(benchmark::State& state) {
    const G4Page& page = gFixture->page;
    uint8_t* buffer = gFixture->buffer.data();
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

void LibtiffPage(benchmark::State& state) {
    const G4Page& page = gFixture->page;
    uint8_t* buffer = gFixture->buffer.data();
    for (auto _ : state) {
        const int64_t got = vekbench::ReadTiffStrip(page.tiff, buffer, page.strip.size());
        if (got != static_cast<int64_t>(page.strip.size())) {
            state.SkipWithError("libtiff did not read the strip");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DriverPage)->UseRealTime();
BENCHMARK(LibtiffPage)->UseRealTime();

void Summary(const vekbench::Results& results) {
    const double driver = results.Seconds("DriverPage");
    const double libtiff = results.Seconds("LibtiffPage");
    if (driver <= 0 || libtiff <= 0) {
        return;
    }
    std::printf("\nper page (Group 4 A4 page, %zu bytes; PDA file %lld bytes):\n",
                gFixture->page.strip.size(),
                static_cast<long long>(vekbench::FileSize(gFixture->page.pda)));
    std::printf("  driver   %10.0f pages/s  (%.1f us per page)\n", 1 / driver, driver * 1e6);
    std::printf("  libtiff  %10.0f pages/s  (%.1f us per page)\n", 1 / libtiff, libtiff * 1e6);
    std::printf("  driver/libtiff pages per second: %.2f (goal: at least 1.2)\n", libtiff / driver);
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = vekbench::SmokeRun(&argc, argv);
    auto fixture = std::make_unique<Fixture>();
    if (!vekbench::MakeG4Page(fixture->dir, smoke, &fixture->page)) {
        std::fprintf(stderr, "vek_bench_page: cannot make the Group 4 page\n");
        return 1;
    }
    fixture->buffer.resize(fixture->page.strip.size() + kHostRequest);
    // Both roads must give the same bytes before either is timed.
    std::vector<uint8_t> check(fixture->buffer.size());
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
