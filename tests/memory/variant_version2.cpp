// variant_version2.cpp - the tables of a test build of the memory-stream library: the real
// store behind a version-2 table, which the driver must refuse.
#include "memory_files.h"

extern "C" const IOFns* VEK_CALL RIOGetIOFuncsW(void) {
    static const IOFns table = [] {
        IOFns fns = vekramn::WideTable();
        fns.Version = 2;
        return fns;
    }();
    return &table;
}

extern "C" const IOFns* VEK_CALL RIOGetIOFuncs(void) {
    return RIOGetIOFuncsW();
}
