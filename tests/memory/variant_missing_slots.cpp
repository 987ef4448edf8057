// variant_missing_slots.cpp - the tables of a test build of the memory-stream library whose
// table holds only OpenURL.
#include "memory_files.h"

extern "C" const IOFns* VEK_CALL RIOGetIOFuncsW(void) {
    static const IOFns table = [] {
        IOFns fns = vekramn::WideTable();
        fns.Open = nullptr;
        fns.Delete = nullptr;
        fns.Read = nullptr;
        fns.Write = nullptr;
        fns.Seek = nullptr;
        fns.Close = nullptr;
        return fns;
    }();
    return &table;
}

extern "C" const IOFns* VEK_CALL RIOGetIOFuncs(void) {
    return RIOGetIOFuncsW();
}
