// batch.cpp - the tasks of a converting command: outputs named and checked before anything is
// written, then run on worker threads with one progress line.
#include <algorithm>
#include <atomic>
#include <new>
#include <set>
#include <thread>

#include "commands.h"
#include "open_reasons.h"
#include "progress.h"
#include "tool_error.h"
#include "tool_files.h"

namespace pdatool {

namespace {

// The last part of a name's path: after the last "/", without a URL's query or fragment, and
// after "mem:" for a memory name.
std::string BaseName(const std::string& name) {
    std::string path = name;
    if (vektools::IsUrlName(path)) {
        // The query goes before the last slash is looked for, as it can hold slashes itself:
        // "a/scan.pda?d=x/y" gives "scan.pda", not "y". Without a query or fragment the whole name
        // is kept.
        path = path.substr(0, path.find_first_of("?#"));
    } else if (vektools::IsMemoryName(path)) {
        path = path.substr(4);
    }
    const size_t slash = path.rfind('/');
    // A name that ends in a slash gives an empty string, which OutputName refuses.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The input's base name with its extension replaced.
std::string OutputName(const std::string& input, const char* extension) {
    std::string base = BaseName(input);
    const size_t dot = base.rfind('.');
    // Only the last extension goes: "scan.v2.pda" becomes "scan.v2.tif". A dot in first place is
    // part of the name, so ".pda" becomes ".pda.tif" and not just ".tif".
    if (dot != std::string::npos && dot != 0) {
        base.erase(dot);
    }
    if (base.empty()) {
        throw UsageError("'" + input + "' has no name to name an output after");
    }
    return base + extension;
}

} // namespace

// Each of the three forms of the command line only builds names here; the loop after them then
// checks the finished list, so a refusal comes before any task has run.
std::vector<Task> PlanTasks(const BatchOptions& options, const char* extension, bool combine) {
    std::vector<Task> tasks;
    if (!options.outputDir.empty()) {
        if (!options.output.empty()) {
            throw UsageError("-o and --output-dir exclude each other");
        }
        std::string dir = options.outputDir;
        if (dir.back() != '/') {
            dir += '/';
        }
        for (const std::string& input : options.files) {
            if (input == vektools::kStandardStreamName) {
                throw UsageError("- (standard input) has no name to name an output after; use -o");
            }
            tasks.push_back({input, dir + OutputName(input, extension)});
        }
    } else if (!options.output.empty()) {
        if (options.files.size() > 1 && !combine) {
            throw UsageError("-o takes one input; --output-dir takes many");
        }
        // With combine, several tasks carry the same output name; the caller takes it from the
        // first of them.
        for (const std::string& input : options.files) {
            tasks.push_back({input, options.output});
        }
    } else {
        // Without either option the list must be exactly one input and one output, also when
        // combine is set: with three names it would be unclear whether the last is meant as an
        // output.
        if (options.files.size() != 2) {
            throw UsageError(options.files.size() < 2
                                 ? "an input and an output are needed (or --output-dir DIR)"
                                 : "many inputs need --output-dir DIR" +
                                       std::string(combine ? " or -o OUTPUT" : ""));
        }
        tasks.push_back({options.files[0], options.files[1]});
    }
    std::set<std::string> outputs;
    size_t standardInputs = 0;
    for (const Task& task : tasks) {
        const std::string refusal = vektools::OutputRefusal(task.output);
        if (!refusal.empty()) {
            throw UsageError(task.output + ": " + refusal);
        }
        standardInputs += task.input == vektools::kStandardStreamName ? 1 : 0;
        // Compares the output with the inputs of all tasks, not just its own, since one task could
        // otherwise replace a file that another has yet to read.
        for (const Task& other : tasks) {
            if (vektools::SameFile(other.input, task.output)) {
                throw UsageError(task.output + ": the output would replace the input " +
                                 other.input);
            }
        }
        // Inputs from different directories can share a base name: "a/scan.pda" and "b/scan.pda"
        // both ask for "scan.tif", and the second insert returns false.
        if (!outputs.insert(task.output).second && !combine) {
            throw UsageError(task.output + ": two inputs would make this one output");
        }
    }
    if (standardInputs > 1) {
        throw UsageError("- (standard input) can be read once");
    }
    return tasks;
}

// The workers share one counter of tasks instead of fixed portions, so a slow task holds up only
// its own thread.
int RunTasks(const char* label, const std::vector<Task>& tasks, unsigned jobs,
             const TaskWork& work) {
    const bool single = tasks.size() == 1;
    vektools::Progress progress(label, single ? "rows" : "files");
    SetReportProgress(&progress);
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        // The atomic increment hands each index to exactly one worker. Each worker stops at its
        // first index past the end.
        for (size_t i = next++; i < tasks.size(); i = next++) {
            const Task& task = tasks[i];
            try {
                // The progress object goes to the work only when there is a single task; in a
                // batch the line counts files instead.
                work(task, i, single ? &progress : nullptr);
            } catch (const vektools::ToolError& e) {
                // Caught inside the loop, so the worker goes on to its next task and only the exit
                // status remembers the failure.
                ReportError(e.ConcernsOutput() ? task.output : task.input, e.operation(), e.what());
                failed = true;
            } catch (const std::bad_alloc&) {
                ReportError(task.input, "read", "out of memory");
                failed = true;
            }
            if (!single) {
                // Failed tasks count as finished too, so the line reaches the total.
                progress.Update(++finished, tasks.size());
            }
        }
    };
    // No more threads than tasks, and at least one: 8 jobs for 3 tasks give 3 threads, 0 jobs give
    // 1.
    const unsigned threads = std::max(1u, std::min(jobs, static_cast<unsigned>(tasks.size())));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker itself; with one thread the pool stays
    // empty.
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& t : pool) {
        // The workers use this function's locals by reference, so all must have ended before the
        // progress line is closed and the locals go.
        t.join();
    }
    progress.Done();
    // The registered pointer refers to a local object and must not outlast it.
    SetReportProgress(nullptr);
    return failed ? kExitFailed : kExitOk;
}

} // namespace pdatool
