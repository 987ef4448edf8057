// gbench_main.h - the main of the Google Benchmark programs: the console report of every
// benchmark, then a summary of ratios from the medians of the same run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vekbench {

// Median seconds per iteration of each benchmark of the run, by name.
class Results {
  public:
    void Add(const std::string& name, double seconds);
    // 0 when the benchmark did not run.
    double Seconds(const std::string& name) const;

  private:
    std::map<std::string, std::vector<double>> samples_;
};

// True when the program was started for a smoke run (--smoke, taken out of argv): tiny inputs,
// one short repetition, no measurement worth reading.
bool SmokeRun(int* argc, char** argv);

// Runs the registered benchmarks, alternating their repetitions, then `summary` with the
// results. The exit status: 0, or 1 when a benchmark failed or did not run.
int RunAndSummarize(int argc, char** argv, bool smoke,
                    const std::function<void(const Results&)>& summary);

} // namespace vekbench
