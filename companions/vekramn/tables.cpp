// tables.cpp - the library's exported tables, one per name width.
#include "memory_files.h"

extern "C" const IOFns* VEK_CALL RIOGetIOFuncsW(void) {
    static const IOFns table = vekramn::WideTable();
    return &table;
}

extern "C" const IOFns* VEK_CALL RIOGetIOFuncs(void) {
    static const IOFns table = vekramn::NarrowTable();
    return &table;
}
