// progress.h - one progress line on standard error for long work, shown only when standard
// error is a terminal and the work has already taken a while. Safe to update from several
// threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vektools {

class Progress {
  public:
    // unit: what is counted ("rows", "files").
    Progress(std::string label, std::string unit);
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // done of total units; total 0 when unknown. A count below one shown before is not shown:
    // the line only moves forward.
    void Update(uint64_t done, uint64_t total);
    // Clears the line when one is shown, so that a message can be printed; a later Update
    // draws it again.
    void Clear();
    // Clears the line for good.
    void Done();

  private:
    std::string label_;
    std::string unit_;
    bool enabled_;
    bool shown_ = false;
    bool done_ = false;
    uint64_t highest_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::mutex mutex_;
};

} // namespace vektools
