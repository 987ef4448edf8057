// batch.cpp - the tasks of a converting command: outputs named and checked before anything is
// written, then run on worker threads with one progress line.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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
    const std::string base = NameStem(input);
    if (base.empty()) {
        throw UsageError("'" + input + "' has no name to name an output after");
    }
    return base + extension;
}

// A local file's identity: device and inode.
using FileKey = std::pair<dev_t, ino_t>;

// The identity of a name that is an existing regular local file.
std::optional<FileKey> RegularFileKey(const std::string& name) {
    if (name == vektools::kStandardStreamName || vektools::IsUrlName(name) ||
        vektools::IsMemoryName(name)) {
        return std::nullopt;
    }
    struct stat info;
    if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileKey{info.st_dev, info.st_ino};
}

// Refuses outputs that cannot be, that are inputs (by name or by identity) or that two inputs
// share. Each input and each distinct output is looked at once, so a batch of a million names
// costs a million stat calls and set look-ups, not the square of it.
void CheckOutputs(const std::vector<Task>& tasks, bool combine) {
    std::unordered_map<std::string, const std::string*> inputNames;
    std::map<FileKey, const std::string*> inputFiles;
    size_t standardInputs = 0;
    for (const Task& task : tasks) {
        if (task.input == vektools::kStandardStreamName) {
            ++standardInputs; // "-" in and "-" out are two streams
            continue;
        }
        if (inputNames.emplace(task.input, &task.input).second) {
            if (const std::optional<FileKey> key = RegularFileKey(task.input)) {
                inputFiles.emplace(*key, &task.input);
            }
        }
    }
    std::unordered_set<std::string> outputs;
    for (const Task& task : tasks) {
        if (!outputs.insert(task.output).second) {
            if (!combine) {
                throw UsageError(task.output + ": two inputs would make this one output");
            }
            continue; // one output of many inputs, checked once
        }
        const std::string refusal = vektools::OutputRefusal(task.output);
        if (!refusal.empty()) {
            throw UsageError(task.output + ": " + refusal);
        }
        const std::string* replaced = nullptr;
        const auto named = inputNames.find(task.output);
        if (named != inputNames.end()) {
            replaced = named->second;
        } else if (const std::optional<FileKey> key = RegularFileKey(task.output)) {
            const auto same = inputFiles.find(*key);
            replaced = same != inputFiles.end() ? same->second : nullptr;
        }
        if (replaced != nullptr) {
            throw UsageError(task.output + ": the output would replace the input " + *replaced);
        }
    }
    if (standardInputs > 1) {
        throw UsageError("- (standard input) can be read once");
    }
}

} // namespace

std::string NameStem(const std::string& input) {
    if (input == vektools::kStandardStreamName) {
        return {};
    }
    std::string base = BaseName(input);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        base.erase(dot);
    }
    return base;
}

std::vector<Task> PlanTasks(const BatchOptions& options, const char* extension, bool combine) {
    std::vector<Task> tasks;
    if (!options.outputDir.empty()) {
        if (!options.output.empty()) {
            throw UsageError("-o and --output-dir exclude each other");
        }
        std::string dir = options.outputDir;
        // Refused once for the batch, not once for each of its inputs.
        struct stat info;
        if (stat(dir.c_str(), &info) != 0) {
            throw UsageError(dir + ": " + std::strerror(errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            throw UsageError(dir + ": " + std::strerror(ENOTDIR));
        }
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
        for (const std::string& input : options.files) {
            tasks.push_back({input, options.output});
        }
    } else {
        if (!options.list.from.empty()) {
            throw UsageError("every name --files-from gives is an input: name the output with -o "
                             "OUTPUT or --output-dir DIR");
        }
        if (options.files.size() != 2) {
            throw UsageError(options.files.size() < 2
                                 ? "an input and an output are needed (or --output-dir DIR)"
                                 : "many inputs need --output-dir DIR" +
                                       std::string(combine ? " or -o OUTPUT" : ""));
        }
        tasks.push_back({options.files[0], options.files[1]});
    }
    CheckOutputs(tasks, combine);
    return tasks;
}

int RunTasks(const char* label, const std::vector<Task>& tasks, unsigned jobs,
             const TaskWork& work) {
    const bool single = tasks.size() == 1;
    vektools::Progress progress(label, single ? "rows" : "files");
    const ReportedProgress reported(&progress);
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            const Task& task = tasks[i];
            try {
                work(task, i, single ? &progress : nullptr);
            } catch (const vektools::ToolError& e) {
                ReportError(e.ConcernsOutput() ? task.output : task.input, e.operation(), e.what());
                failed = true;
            } catch (const std::bad_alloc&) {
                ReportError(task.input, "read", "out of memory");
                failed = true;
            }
            if (!single) {
                progress.Update(++finished, tasks.size());
            }
        }
    };
    const unsigned threads = std::max(1u, std::min(jobs, static_cast<unsigned>(tasks.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& t : pool) {
        t.join();
    }
    progress.Done();
    return failed ? kExitFailed : kExitOk;
}

} // namespace pdatool
