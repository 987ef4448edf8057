// load_probe.cpp - a library that runs code of its own at load (the initialiser of gStarted)
// and takes a lock of the C++ threads library: what the load-code check must find, so that
// the check is seen to work.
#include <mutex>

namespace {
std::mutex gLock;
int Start() {
    std::lock_guard<std::mutex> hold(gLock);
    return 1;
}
int gStarted = Start();
} // namespace

extern "C" int ProbeStarted() {
    return gStarted;
}
