// progress.cpp - the progress line: drawn over itself with a carriage return, throttled.
#include "progress.h"

#include <cstdio>

#include "platform.h"

namespace vektools {

namespace {

// Short work shows nothing; long work updates a few times a second.
constexpr auto kShowAfter = std::chrono::milliseconds(500);
constexpr auto kUpdateEvery = std::chrono::milliseconds(100);

} // namespace

Progress::Progress(std::string label, std::string unit)
    : label_(std::move(label)), unit_(std::move(unit)), enabled_(plat::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

void Progress::Update(uint64_t done, uint64_t total) {
    // Set once in the constructor, so it is read without the lock.
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // With several threads, a lower count can arrive after a higher one; it is dropped.
    if (done_ || done < highest_) {
        return;
    }
    highest_ = done;
    const auto now = std::chrono::steady_clock::now();
    // After the first drawing, counts less than 100 ms apart are skipped: drawn at 520 ms, skipped
    // at 560, drawn at 620. The final count passes this limit, but not the initial wait.
    if (now - start_ < kShowAfter || (shown_ && now - last_ < kUpdateEvery && done != total)) {
        return;
    }
    last_ = now;
    shown_ = true;
    if (total > 0) {
        // The escape erases what a longer earlier line left behind.
        std::fprintf(stderr, "\r%s: %llu/%llu %s\x1b[K", label_.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                     unit_.c_str());
    } else {
        std::fprintf(stderr, "\r%s: %llu %s\x1b[K", label_.c_str(),
                     static_cast<unsigned long long>(done), unit_.c_str());
    }
    std::fflush(stderr);
}

void Progress::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) {
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
        // Lets the next Update draw without waiting for the interval.
        shown_ = false;
    }
}

void Progress::Done() {
    // Clear takes the same non-recursive mutex, so it must be called before the lock below.
    Clear();
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
}

} // namespace vektools
