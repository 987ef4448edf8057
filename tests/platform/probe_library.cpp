// probe_library.cpp - a library for the module tests to load, find and unload: one export
// with a known answer.
#include "vektypes.h"

extern "C" VEK_EXPORT int VekProbeAnswer() {
    return 4217;
}
