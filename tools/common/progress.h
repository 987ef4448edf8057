// progress.h - one progress line on standard error for long work, shown only when standard
// error is a terminal and the work has already taken a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vektools {

class Progress {
  public:
    explicit Progress(std::string label);
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // done of total units ("rows", "files"); total 0 when unknown.
    void Update(uint64_t done, uint64_t total, const char* unit);
    // Clears the line when one was shown.
    void Done();

  private:
    std::string label_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace vektools
