// gbench_main.cpp - running the Google Benchmark programs: repetitions in random interleaving
// so that the driver and what it is compared with share the machine's noise, a console report
// of the aggregates, and the medians handed to the program's summary.
#include "gbench_main.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"

namespace vekbench {

void Results::Add(const std::string& name, double seconds) {
    samples_[name].push_back(seconds);
}

double Results::Seconds(const std::string& name) const {
    const auto found = samples_.find(name);
    return found == samples_.end() ? 0 : Median(found->second);
}

bool SmokeRun(int* argc, char** argv) {
    bool smoke = false;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    argv[out] = nullptr;
    return smoke;
}

namespace {

// A benchmark's name with its arguments and threads, without the run's other settings
// ("RawRead/2048", "RawFilePages/threads:8").
std::string NameOf(const benchmark::BenchmarkReporter::Run& run) {
    const auto& name = run.run_name;
    std::string key = name.function_name;
    if (!name.args.empty()) {
        key += "/" + name.args;
    }
    if (!name.threads.empty()) {
        key += "/" + name.threads;
    }
    return key;
}

// The console report, shown as aggregates when there are repetitions; every repetition's
// time per iteration is kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    explicit SummaryReporter(Results* results) : results_(results) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed_ = true;
                shown.push_back(run);
            } else if (run.run_type == Run::RT_Iteration) {
                if (run.iterations > 0) {
                    results_->Add(NameOf(run),
                                  run.real_accumulated_time / static_cast<double>(run.iterations));
                }
                if (run.repetitions <= 1) {
                    shown.push_back(run);
                }
            } else {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }
    bool failed() const { return failed_; }

  private:
    Results* results_;
    bool failed_ = false;
};

bool HasFlag(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int RunAndSummarize(int argc, char** argv, bool smoke,
                    const std::function<void(const Results&)>& summary) {
    // The defaults of a measurement, unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char smokeTime[] = "--benchmark_min_time=0.0001";
    static char once[] = "--benchmark_repetitions=1";
    if (smoke) {
        args.push_back(smokeTime);
        args.push_back(once);
    } else {
        if (!HasFlag(argc, argv, "--benchmark_repetitions")) {
            args.push_back(repetitions);
        }
        if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
            args.push_back(interleave);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    Results results;
    SummaryReporter reporter(&results);
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    summary(results);
    return ran == 0 || reporter.failed() ? 1 : 0;
}

} // namespace vekbench
