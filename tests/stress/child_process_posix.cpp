// child_process_posix.cpp - the second process on POSIX: posix_spawn of the running program.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"

// Starts the running program's own image as a child and reaps it once, with process_ holding the
// pid in between.
extern char** environ;

namespace vektest {

ChildProcess::~ChildProcess() {
    Wait();
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
    static const char kSelf[] = "/proc/self/exe";
    std::vector<std::string> words{kSelf};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The pointers lead into words, which is complete by now and outlives the spawn.
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, kSelf, nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) {
        *error = std::string("posix_spawn: ") + std::strerror(result);
        return false;
    }
    process_ = pid;
    return true;
}

int ChildProcess::Wait() {
    if (process_ < 0) {
        return -1;
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(process_), &status, 0);
    } while (done < 0 && errno == EINTR);
    // Forgotten even on failure, so the destructor's Wait returns at once after an explicit one.
    process_ = -1;
    if (done < 0) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child killed by signal 9 gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace vektest
