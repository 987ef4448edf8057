// thread_spares.cpp - what a thread keeps from its last document for its next
// (posix_internal.h), and its release when the thread ends; only generic POSIX code.
#include <cstdlib>
#include <new>

#include "posix_internal.h"

namespace plat::posix {

PLAT_THREAD_LOCAL_FAST thread_local ThreadSpares tSpares = {};

namespace {

// An object of its own, made by the thread's first keep: its destructor runs at the thread's end.
struct SparesRelease {
    bool armed = false;
    ~SparesRelease() {
        ::operator delete(tSpares.record);
        ::operator delete(tSpares.node);
        std::free(tSpares.block);
        tSpares = ThreadSpares{};
        tSpares.ended = true;
    }
};

thread_local SparesRelease tSparesRelease;

} // namespace

void MakeSparesRelease() {
    tSparesRelease.armed = true; // the store makes the object, which registers its destructor
    tSpares.releaseMade = true;
}

} // namespace plat::posix
