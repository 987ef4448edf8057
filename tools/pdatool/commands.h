// commands.h - the pdatool commands, each given its parsed options and returning the exit
// status.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vektools {
class Progress;
}

namespace pdatool {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a file could not be read, checked, written or converted
constexpr int kExitUsage = 2;  // the command line is wrong

// A command line that cannot be carried out, found before anything is read or written.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --files-from LIST and --null: more input names, read from a file or standard input ("-").
struct NameList {
    std::string from;  // empty: none
    bool null = false; // names end with NUL bytes, not line feeds
};

struct InfoOptions {
    std::vector<std::string> files;
    NameList list;
    bool json = false;
    bool refresh = false;
};
struct VerifyOptions {
    std::vector<std::string> files;
    NameList list;
    bool quiet = false;
    bool refresh = false;
};
struct DumpOptions {
    std::string file;
    bool refresh = false;
};
// What the converting commands share: inputs, and where their outputs go.
struct BatchOptions {
    std::vector<std::string> files; // inputs, then the output when neither -o nor --output-dir
    NameList list;                  // every name it gives is an input
    std::string output;             // -o
    std::string outputDir;          // --output-dir
    unsigned jobs = 1;
    bool refresh = false;
};
struct ToTiffOptions : BatchOptions {
    std::string g3 = "auto"; // auto, 1d, 2d
    bool lenient = false;
};
struct FromTiffOptions : BatchOptions {
    std::string compression; // g4, g3, none; empty: keep a CCITT file's, else g4
    std::string g3 = "1d";   // the variant when coding Group 3
    uint32_t page = 1;
    bool lenient = false;
};
struct RenderOptions : BatchOptions {
    uint32_t scale = 1;
    std::string g3 = "auto";
    bool lenient = false;
};
struct ToPdfOptions : BatchOptions {
    std::string g3 = "auto";
    bool lenient = false;
    std::string title; // empty: the first input's name
    std::string author;
    std::string subject;
    std::string keywords;
    bool pdfa = false;
    std::string recode; // empty: as stored; g4: Group 3 and uncompressed pages as Group 4
};
struct CacheOptions {
    std::string action; // path, clear
};

int RunInfo(const InfoOptions& options);
int RunVerify(const VerifyOptions& options);
int RunDump(const DumpOptions& options);
int RunToTiff(const ToTiffOptions& options);
int RunFromTiff(const FromTiffOptions& options);
int RunRender(const RenderOptions& options);
int RunToPdf(const ToPdfOptions& options);
int RunCache(const CacheOptions& options);

// Appends the names of the list to `files`. Throws UsageError when the list cannot be read or
// holds what no name can, when standard input would be read twice, or when no input is left.
void AddListedNames(std::vector<std::string>& files, const NameList& list);

// An input's name without its path and extension (as outputs are named); empty for "-".
std::string NameStem(const std::string& input);

// One conversion of a batch: an input and the output it makes.
struct Task {
    std::string input;
    std::string output;
};

// The tasks of a converting command line: with --output-dir one per input, named after it with
// `extension`; else the inputs and -o, or the two names given. combine: -o takes many inputs
// (one output made of them all). Throws UsageError for outputs that cannot be written, an
// output that is an input, or two tasks with one output.
std::vector<Task> PlanTasks(const BatchOptions& options, const char* extension, bool combine);

// Runs work on each task, on `jobs` threads. A failure is reported (on the task's input, or
// its output when it concerns the output) and the others go on. One progress line counts the
// files of a batch, or the work of a single task, which it is handed. Returns the exit status.
using TaskWork = std::function<void(const Task& task, size_t index, vektools::Progress* progress)>;
int RunTasks(const char* label, const std::vector<Task>& tasks, unsigned jobs,
             const TaskWork& work);

// Standard output could not be written: nothing later can reach the reader, so the command
// stops. The message is the system's reason.
class OutputLost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes text to standard output. Throws OutputLost when a write fails.
void PrintOut(const std::string& text);
// Flushes and closes standard output, once the command is done. Throws OutputLost.
void FinishStandardOutput();

// Prints "pdatool: NAME: OPERATION: MESSAGE" on standard error, one line at a time from any
// thread, clearing a progress line first.
void ReportError(const std::string& name, const std::string& operation, const std::string& message);
void ReportWarning(const std::string& name, const std::string& message);
void ReportNote(const std::string& name, const std::string& message);
// The progress line that messages clear; null for none.
void SetReportProgress(vektools::Progress* progress);
// Makes a progress line the one messages clear, for as long as this lives.
class ReportedProgress {
  public:
    explicit ReportedProgress(vektools::Progress* progress) { SetReportProgress(progress); }
    ~ReportedProgress() { SetReportProgress(nullptr); }
    ReportedProgress(const ReportedProgress&) = delete;
    ReportedProgress& operator=(const ReportedProgress&) = delete;
};

// Clears the progress line, if one is shown, and prints no further message: the process is
// about to end on a signal.
void ClearProgressForExit();

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored at start) remove the temporary
// outputs, clear the progress line and end the process with 128 + the signal's number. Call
// before any thread starts.
void EndCleanlyOnSignals();

// Drops the URL cache's copy of every URL among `names`, so that it is fetched again.
void RefreshUrls(const std::vector<std::string>& names);

} // namespace pdatool
