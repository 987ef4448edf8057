// bench_threads.cpp - what threads gain: whole pages (the Group 4 page, opened, read in 32 KiB
// requests and closed) on T threads at once, T = min(8, processors) and T = processors, each
// thread on a document and a file or "mem:" name of its own, against one thread; and the same
// for raw open, read 64 KiB and close of the files. The driver's gain from T threads is
// compared with raw's. With --load the same runs beside a load the program starts: a spinning
// thread held to each processor, as on a busy machine.
#include <pthread.h>
#include <sched.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "g4_page.h"
#include "gbench_main.h"
#include "vekramn.h"

namespace {

// Measures how page throughput grows from one thread to several, for the driver on files, the
// driver on memory names and a raw read loop. main prepares a separate file, memory name and
// buffer for each thread, registers the three benchmarks at both thread counts and publishes the
// fixture through gFixture. The benchmark functions pick their own entries by thread index, so
// they share only data they read. Summary then divides the driver's gain by the raw gain, which
// takes the machine's own scaling limits out of the verdict.
constexpr int32_t kHostRequest = 32768;
constexpr size_t kRawChunk = 65536;

// The vectors run in parallel: index t holds what thread t uses. dir is declared first and so
// destroyed last, taking the files with it.
struct Fixture {
    vekbench::ScratchDir dir{"threads"};
    vekbench::G4Page page;
    int64_t pdaBytes = 0;
    std::vector<std::string> files;    // one per thread
    std::vector<std::string> memories; // one "mem:" name per thread
    std::vector<std::unique_ptr<vekbench::AlignedBuffer>> buffers;
};
// Benchmark functions receive only their State, so the fixture reaches them through this pointer.
// It is not checked there and must be set before the run starts.
Fixture* gFixture = nullptr;

// The thread index runs from 0 to the thread count less one, so names needs an entry for every
// thread. A read counts as good only if it returns exactly the length of the strip that was
// written as the page.
void DriverPages(benchmark::State& state, const std::vector<std::string>& names) {
    const auto thread = static_cast<size_t>(state.thread_index());
    const std::string& name = names[thread];
    uint8_t* buffer = gFixture->buffers[thread]->data();
    const auto expected = static_cast<int64_t>(gFixture->page.strip.size());
    for (auto _ : state) {
        if (vekbench::ReadPda(name, buffer, kHostRequest, true) != expected) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the driver did not read the page");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    // The library adds this counter up over the threads, so it covers the pages of all of them.
    state.SetItemsProcessed(state.iterations());
}

void DriverFilePages(benchmark::State& state) {
    DriverPages(state, gFixture->files);
}

void DriverMemoryPages(benchmark::State& state) {
    DriverPages(state, gFixture->memories);
}

// The buffer is the same one the driver benchmarks use, but RawRead refills its first 64 KiB for
// every chunk instead of laying out the whole file.
void RawFilePages(benchmark::State& state) {
    const auto thread = static_cast<size_t>(state.thread_index());
    uint8_t* buffer = gFixture->buffers[thread]->data();
    for (auto _ : state) {
        if (vekbench::RawRead(gFixture->files[thread], buffer, kRawChunk) != gFixture->pdaBytes) {
            state.SkipWithError("the raw loop did not read the file");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<int> gThreads; // the counts of threads beyond one, without repeats
bool gLoaded = false;

// Seconds per page of the whole run (every thread's pages counted) at 1 and at T threads, and
// the gain from the threads.
struct Scaling {
    double one;
    double many;
    // 200 microseconds per page on one thread and 40 on many is a gain of 5. A time that is not
    // positive gives 0, which Summary takes as no result.
    double gain() const { return one > 0 && many > 0 ? one / many : 0; }
};

Scaling ScalingOf(const vekbench::Results& results, const std::string& name, int threads) {
    return Scaling{results.Seconds(name + "/threads:1"),
                   results.Seconds(name + "/threads:" + std::to_string(threads))};
}

constexpr double kGainGoal = 0.95; // of raw's gain, for files and "mem:" names alike

void Summary(const vekbench::Results& results) {
    for (const int threads : gThreads) {
        const Scaling files = ScalingOf(results, "DriverFilePages", threads);
        const Scaling memory = ScalingOf(results, "DriverMemoryPages", threads);
        const Scaling raw = ScalingOf(results, "RawFilePages", threads);
        if (files.gain() <= 0 || memory.gain() <= 0 || raw.gain() <= 0) {
            continue;
        }
        std::printf("\nwhole pages on T = %d threads (%u processors)%s, each thread its own "
                    "document and name; pages per second of all threads together:\n",
                    threads, std::thread::hardware_concurrency(),
                    gLoaded ? ", beside a spinning thread on every processor" : "");
        auto line = [](const char* what, const Scaling& s) {
            std::printf("  %-34s 1 thread %9.0f   T threads %9.0f   gain %.2f\n", what, 1 / s.one,
                        1 / s.many, s.gain());
        };
        line("driver, files", files);
        line("driver, \"mem:\" names", memory);
        line("raw open, read 64 KiB, close", raw);
        vekbench::PrintGoal("gain from T threads, driver on files / raw", files.gain() / raw.gain(),
                            kGainGoal);
        vekbench::PrintGoal("gain from T threads, driver on \"mem:\" names / raw",
                            memory.gain() / raw.gain(), kGainGoal);
    }
}

// A spinning thread on every processor while the benchmarks run, for --load. Left to move, the
// spinners gave a single measured thread anything from half a processor to a whole one from one
// run to the next (the one-thread figures moved by 40 %).
class Load {
  public:
    void Start() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            spinners_.emplace_back([this] {
                volatile uint64_t turns = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    turns = turns + 1;
                }
            });
            // Each on a processor of its own, so that every processor has one and keeps it: a
            // measured thread then shares its processor with one spinner wherever it runs.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(i, &one);
            pthread_setaffinity_np(spinners_.back().native_handle(), sizeof one, &one);
        }
    }
    ~Load() {
        stop_ = true;
        for (std::thread& spinner : spinners_) {
            spinner.join();
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// Takes --load out of the arguments: true when it was there.
bool TakeLoadFlag(int* argc, char** argv) {
    bool found = false;
    int kept = 0;
    for (int i = 0; i < *argc; ++i) {
        if (std::string(argv[i]) == "--load") {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return found;
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = vekbench::SmokeRun(&argc, argv);
    gLoaded = TakeLoadFlag(&argc, argv);
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const int threads : {vekbench::ScalingThreads(), processors}) {
        if (threads > 1 && std::find(gThreads.begin(), gThreads.end(), threads) == gThreads.end()) {
            gThreads.push_back(threads);
        }
    }
    const int most = gThreads.empty() ? 1 : gThreads.back();
    auto fixture = std::make_unique<Fixture>();
    if (!vekbench::MakeG4Page(fixture->dir, smoke, &fixture->page)) {
        std::fprintf(stderr, "vek_bench_threads: cannot make the Group 4 page\n");
        return 1;
    }
    fixture->pdaBytes = vekbench::FileSize(fixture->page.pda);
    const std::vector<uint8_t> bytes = vekbench::ReadFileBytes(fixture->page.pda);
    for (int t = 0; t < most; ++t) {
        const std::string file = fixture->dir.File("page-" + std::to_string(t) + ".pda");
        const std::string memory = "mem:page-" + std::to_string(t);
        const std::basic_string<VekWChar> wide(memory.begin(), memory.end());
        if (!vekbench::WriteFileBytes(file, bytes) ||
            VekramnPut(wide.c_str(), bytes.data(), static_cast<int32_t>(bytes.size())) != 0) {
            std::fprintf(stderr, "vek_bench_threads: cannot copy the page\n");
            return 1;
        }
        fixture->files.push_back(file);
        fixture->memories.push_back(memory);
        fixture->buffers.push_back(std::make_unique<vekbench::AlignedBuffer>(
            fixture->page.strip.size() + kHostRequest + kRawChunk));
    }
    for (auto* benchmark : {benchmark::RegisterBenchmark("DriverFilePages", DriverFilePages),
                            benchmark::RegisterBenchmark("DriverMemoryPages", DriverMemoryPages),
                            benchmark::RegisterBenchmark("RawFilePages", RawFilePages)}) {
        benchmark->Threads(1);
        for (const int threads : gThreads) {
            benchmark->Threads(threads);
        }
        benchmark->UseRealTime();
    }
    gFixture = fixture.get();
    Load load;
    if (gLoaded) {
        load.Start();
    }
    const int status = vekbench::RunAndSummarize(argc, argv, smoke, Summary);
    gFixture = nullptr;
    return status;
}
