// signals.cpp - a command interrupted by SIGINT, SIGTERM or SIGHUP ends as a finished one
// would not, but cleanly: no temporary output left behind, no progress line left on the
// screen, and the exit status 128 + the signal's number (130, 143, 129).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "commands.h"
#include "tool_files.h"

namespace pdatool {

void EndCleanlyOnSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        // A signal ignored when pdatool starts (nohup, a background job) stays ignored.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    // Blocked here, before any other thread starts, so that every thread inherits the mask and
    // only the watcher below receives them, outside any signal handler's limits.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        vektools::RemoveTemporaryFilesForExit();
        ClearProgressForExit();
        std::fflush(stdout); // the lines already printed are whole and true
        _exit(128 + signal);
    }).detach();
}

} // namespace pdatool
