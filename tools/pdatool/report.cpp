// report.cpp - the one-line error, warning and note messages of every command.
#include <cerrno>
#include <cstdio>
#include <cstring>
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

void PrintOut(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        throw OutputLost(std::strerror(errno != 0 ? errno : EIO));
    }
}

void FinishStandardOutput() {
    // std::cout writes straight into stdout's buffer (the streams stay synchronised), so help
    // text is flushed here too. A write that failed already (std::cout flushes on std::endl)
    // left its reason in errno, unless a later call failed as well.
    int reason = std::ferror(stdout) != 0 ? errno : 0;
    errno = 0;
    if (std::fflush(stdout) != 0 && reason == 0) {
        reason = errno;
    }
    const bool failed = reason != 0 || std::ferror(stdout) != 0;
    errno = 0;
    // Some file systems report a failed write only when the file is closed.
    if (std::fclose(stdout) != 0 && reason == 0) {
        reason = errno;
    }
    if (failed || reason != 0) {
        throw OutputLost(std::strerror(reason != 0 ? reason : EIO));
    }
}

void ClearProgressForExit() {
    g_lines.lock(); // held until the process ends: no line is printed half
    if (g_progress != nullptr) {
        g_progress->Clear();
    }
}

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
