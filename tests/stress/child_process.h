// child_process.h - this test program started once more as a second process, with arguments
// of its own, and waited for: posix_spawn of /proc/self/exe on POSIX, CreateProcessW of the
// program's own module on Windows. The child shares the working directory and the environment.
#pragma once

#include <string>
#include <vector>

namespace vektest {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess(); // waits for a child still running

    // Starts this program with args after its own name; false with *error said.
    bool Start(const std::vector<std::string>& args, std::string* error);
    // Waits for the child to end: its exit code, 128 + the signal that ended it on POSIX, or -1
    // when it cannot be had.
    int Wait();

  private:
    long long process_ = -1; // the pid, or the process HANDLE as a number; -1 when none
};

} // namespace vektest
