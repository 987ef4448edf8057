// bench_stream.cpp - streaming a 256 MiB uncompressed page: read through the driver in 32 KiB
// host requests against raw read loops over the same file in 2048-byte and 32 KiB chunks, and
// written through the driver against raw writes of the same bytes in 2048-byte chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "gbench_main.h"
#include "stream_page.h"

namespace {

using vekbench::kStreamRequest;

struct Fixture {
    vekbench::ScratchDir dir{"stream"};
    vekbench::StreamPage page;
    std::string pda;     // the page to read
    std::string written; // the page the write benchmarks write
    int64_t fileBytes = 0;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kStreamRequest);
};
Fixture* gFixture = nullptr;

void DriverRead(benchmark::State& state) {
    for (auto _ : state) {
        const int64_t got =
            vekbench::ReadPda(gFixture->pda, gFixture->buffer.data(), kStreamRequest, false);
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

void DriverWrite(benchmark::State& state) {
    for (auto _ : state) {
        if (!vekbench::WriteStreamPage(gFixture->written, gFixture->page)) {
            state.SkipWithError("the driver did not write the page");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gFixture->page.bytes));
}

void RawWrite(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    const auto& page = gFixture->page;
    for (auto _ : state) {
        if (!vekbench::RawWrite(gFixture->written, page.pattern.data(), page.pattern.size(), chunk,
                                page.repeat)) {
            state.SkipWithError("the raw loop did not write the file");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.bytes));
}

BENCHMARK(DriverRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawRead)->Arg(2048)->Arg(32768)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DriverWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawWrite)->Arg(2048)->UseRealTime()->Unit(benchmark::kMillisecond);

double MBps(double bytes, double seconds) {
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void Summary(const vekbench::Results& results) {
    const double file = static_cast<double>(gFixture->fileBytes);
    const double data = static_cast<double>(gFixture->page.bytes);
    const double driverRead = results.Seconds("DriverRead");
    const double raw2k = results.Seconds("RawRead/2048");
    const double raw32k = results.Seconds("RawRead/32768");
    const double driverWrite = results.Seconds("DriverWrite");
    const double rawWrite = results.Seconds("RawWrite/2048");
    std::printf("\nstreaming read (uncompressed page of %.0f MiB, file of %.0f bytes; MB/s of "
                "the file):\n",
                data / (1 << 20), file);
    std::printf("  driver, 32 KiB requests  %8.0f MB/s\n", MBps(file, driverRead));
    std::printf("  raw read, 2048 bytes     %8.0f MB/s\n", MBps(file, raw2k));
    std::printf("  raw read, 32 KiB         %8.0f MB/s\n", MBps(file, raw32k));
    if (driverRead > 0) {
        std::printf("  driver/raw 2048: %.2f (goal: at least 0.8)   driver/raw 32 KiB: %.2f\n",
                    raw2k / driverRead, raw32k / driverRead);
    }
    std::printf("streaming write (MB/s of page data):\n");
    std::printf("  driver, 32 KiB requests  %8.0f MB/s\n", MBps(data, driverWrite));
    std::printf("  raw write, 2048 bytes    %8.0f MB/s\n", MBps(data, rawWrite));
    if (driverWrite > 0) {
        std::printf("  driver/raw 2048: %.2f\n", rawWrite / driverWrite);
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = vekbench::SmokeRun(&argc, argv);
    auto fixture = std::make_unique<Fixture>();
    fixture->page = vekbench::MakeStreamPage(smoke ? 1 : 256);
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
