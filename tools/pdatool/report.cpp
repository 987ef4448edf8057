// report.cpp - the one-line error, warning and note messages of every command.
#include <iostream>
#include <mutex>

#include "commands.h"
#include "progress.h"

namespace pdatool {

namespace {

// Held across the pointer check, the clearing and the write, so messages from two threads never
// mix.
std::mutex g_lines;
// Not owned; null means there is no progress display to clear.
vektools::Progress* g_progress = nullptr;

// Callers supply the newline. Clear() runs under the lock, so it must not report anything itself
// or it would deadlock.
void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lines);
    if (g_progress != nullptr) {
        g_progress->Clear();
    }
    std::cerr << text << std::flush;
}

} // namespace

// Waits for a message in progress, so after passing null the caller can destroy the old display.
void SetReportProgress(vektools::Progress* progress) {
    std::lock_guard<std::mutex> lock(g_lines);
    g_progress = progress;
}

void ReportError(const std::string& name, const std::string& operation,
                 const std::string& message) {
    Line("pdatool: " + name + ": " + operation + ": " + message + '\n');
}

void ReportWarning(const std::string& name, const std::string& message) {
    Line("pdatool: " + name + ": warning: " + message + '\n');
}

void ReportNote(const std::string& name, const std::string& message) {
    Line("pdatool: " + name + ": note: " + message + '\n');
}

} // namespace pdatool
