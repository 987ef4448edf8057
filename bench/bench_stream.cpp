// bench_stream.cpp - streaming a 64 MiB uncompressed page: read through the driver in host
// requests of 32 KiB and of 65535 bytes against raw read loops over the same file at the same
// request sizes and at 1 MiB, and written through the driver in 32 KiB requests, counted until
// page close and document close have returned, against raw 32 KiB writes of the same bytes
// ended by close. Every side uses page-aligned buffers. Beside them, the least any reader of
// the framed layout pays with one 64 KiB buffer: raw reads of 64 KiB into it, the length fields
// parsed there and the block contents copied out into the host's requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench_support.h"
#include "gbench_main.h"
#include "stream_page.h"

namespace {

using vekbench::kStreamRequest;

constexpr int32_t kOddRequest = 65535; // the largest request a 16-bit result can report
constexpr size_t kBestRaw = 1 << 20;

constexpr size_t kWindow = vekbench::kFloorWindow;

struct Fixture {
    vekbench::ScratchDir dir{"stream"};
    vekbench::StreamPage page;
    std::string pda;     // the page to read
    std::string written; // the page the write benchmarks write
    int64_t fileBytes = 0;
    vekbench::AlignedBuffer buffer{kBestRaw};
    vekbench::AlignedBuffer pattern{static_cast<size_t>(kStreamRequest)};
    vekbench::AlignedBuffer window{kWindow};
};
Fixture* gFixture = nullptr;

void DriverRead(benchmark::State& state) {
    const auto request = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        const int64_t got =
            vekbench::ReadPda(gFixture->pda, gFixture->buffer.data(), request, false);
        if (got != static_cast<int64_t>(gFixture->page.bytes)) {
            state.SkipWithError("the driver did not read the page");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * gFixture->fileBytes);
}

void RawRead(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        if (vekbench::RawRead(gFixture->pda, gFixture->buffer.data(), chunk) !=
            gFixture->fileBytes) {
            state.SkipWithError("the raw loop did not read the file");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * gFixture->fileBytes);
}

void BufferedFloor(benchmark::State& state) {
    const size_t request = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        if (vekbench::BufferedFloorRead(gFixture->pda, gFixture->window.data(),
                                        gFixture->buffer.data(), request,
                                        false) != static_cast<int64_t>(gFixture->page.bytes)) {
            state.SkipWithError("the buffered floor did not read the page");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * gFixture->fileBytes);
}

void DriverWrite(benchmark::State& state) {
    const auto& page = gFixture->page;
    for (auto _ : state) {
        if (!vekbench::WritePda(gFixture->written, page.description, gFixture->pattern.data(),
                                gFixture->pattern.size(), kStreamRequest, page.repeat)) {
            state.SkipWithError("the driver did not write the page");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.bytes));
}

void RawWrite(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    const auto& page = gFixture->page;
    for (auto _ : state) {
        if (!vekbench::RawWrite(gFixture->written, gFixture->pattern.data(),
                                gFixture->pattern.size(), chunk, page.repeat)) {
            state.SkipWithError("the raw loop did not write the file");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.bytes));
}

BENCHMARK(DriverRead)
    ->Arg(kStreamRequest)
    ->Arg(kOddRequest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawRead)
    ->Arg(kStreamRequest)
    ->Arg(kOddRequest)
    ->Arg(kBestRaw)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BufferedFloor)
    ->Arg(kStreamRequest)
    ->Arg(kOddRequest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DriverWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawWrite)->Arg(kStreamRequest)->UseRealTime()->Unit(benchmark::kMillisecond);

double MBps(double bytes, double seconds) {
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void Summary(const vekbench::Results& results) {
    const double file = static_cast<double>(gFixture->fileBytes);
    const double data = static_cast<double>(gFixture->page.bytes);
    const double driver32 = results.Seconds("DriverRead/32768");
    const double driverOdd = results.Seconds("DriverRead/65535");
    const double raw32 = results.Seconds("RawRead/32768");
    const double rawOdd = results.Seconds("RawRead/65535");
    const double rawBest = results.Seconds("RawRead/1048576");
    const double driverWrite = results.Seconds("DriverWrite");
    const double rawWrite = results.Seconds("RawWrite/32768");
    if (driver32 <= 0 || driverOdd <= 0 || driverWrite <= 0) {
        return;
    }
    std::printf("\nstreaming read (uncompressed page of %.0f MiB, file of %.0f bytes; MB/s of "
                "the file; medians of the interleaved repetitions):\n",
                data / (1 << 20), file);
    std::printf("  driver, 32 KiB requests       %8.0f MB/s\n", MBps(file, driver32));
    std::printf("  driver, 65535-byte requests   %8.0f MB/s\n", MBps(file, driverOdd));
    std::printf("  raw read, 32 KiB              %8.0f MB/s\n", MBps(file, raw32));
    std::printf("  raw read, 65535 bytes         %8.0f MB/s\n", MBps(file, rawOdd));
    std::printf("  raw read, 1 MiB               %8.0f MB/s\n", MBps(file, rawBest));
    vekbench::PrintGoal("streaming read, driver / raw read(), 32 KiB requests", raw32 / driver32,
                        0.9);
    vekbench::PrintGoal("streaming read, driver / raw read(), 65535-byte requests",
                        rawOdd / driverOdd, 0.9);
    std::printf("  (driver, 32 KiB requests / raw read at 1 MiB: %.2f)\n", rawBest / driver32);
    const double floor32 = results.Seconds("BufferedFloor/32768");
    const double floorOdd = results.Seconds("BufferedFloor/65535");
    if (floor32 > 0 && floorOdd > 0) {
        // What the layout and one 64 KiB buffer allow: the system's copy into the buffer and
        // a second copy out of it, which a raw read of the host's request does not make.
        std::printf("  least a reader with one 64 KiB buffer pays, / raw read(): 32 KiB %.2f, "
                    "65535 bytes %.2f\n",
                    raw32 / floor32, rawOdd / floorOdd);
        std::printf("  driver / that reader: 32 KiB %.2f, 65535 bytes %.2f\n", floor32 / driver32,
                    floorOdd / driverOdd);
    }
    std::printf("streaming write (MB/s of page data, until page and document close returned):\n");
    std::printf("  driver, 32 KiB requests       %8.0f MB/s\n", MBps(data, driverWrite));
    std::printf("  raw write, 32 KiB             %8.0f MB/s\n", MBps(data, rawWrite));
    vekbench::PrintGoal("streaming write, driver / raw write(), 32 KiB", rawWrite / driverWrite,
                        0.8);
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = vekbench::SmokeRun(&argc, argv);
    auto fixture = std::make_unique<Fixture>();
    fixture->page = vekbench::MakeStreamPage(smoke ? 1 : 64);
    std::memcpy(fixture->pattern.data(), fixture->page.pattern.data(), fixture->pattern.size());
    fixture->pda = fixture->dir.File("stream.pda");
    fixture->written = fixture->dir.File("written.pda");
    if (!vekbench::WriteStreamPage(fixture->pda, fixture->page)) {
        std::fprintf(stderr, "vek_bench_stream: cannot write the page\n");
        return 1;
    }
    fixture->fileBytes = vekbench::FileSize(fixture->pda);
    gFixture = fixture.get();
    const int status = vekbench::RunAndSummarize(argc, argv, smoke, Summary);
    gFixture = nullptr;
    return status;
}
