// io_dispatch.cpp - the hand-over of held bytes for default streams; the dispatch functions
// themselves are inline in io_dispatch.h.
#include "io/io_dispatch.h"

#include "io/io_table.h"

int32_t IoFlushDefault(const IOFns* table, IoHandle handle) {
    return table->Write == IoWrite ? IoFlush(handle) : VEK_OK;
}
