// io_dispatch.cpp - the dispatch functions. A table may come from a caller with a slot left
// empty: such a call fails with ERR_IO instead of jumping to nowhere.
#include "io/io_dispatch.h"

#include "io/io_table.h"

int32_t IoCallClose(const IOFns* table, IoHandle handle) {
    return table->Close != nullptr ? table->Close(handle) : ERR_IO;
}

int32_t IoCallWrite(const IOFns* table, IoHandle handle, const void* buffer, int32_t count) {
    return table->Write != nullptr ? table->Write(handle, buffer, count) : ERR_IO;
}

int32_t IoCallRead(const IOFns* table, IoHandle handle, void* buffer, int32_t count) {
    return table->Read != nullptr ? table->Read(handle, buffer, count) : ERR_IO;
}

int32_t IoCallSeek(const IOFns* table, IoHandle handle, int32_t offset, int32_t whence) {
    return table->Seek != nullptr ? table->Seek(handle, offset, whence) : ERR_IO;
}

int32_t IoFlushDefault(const IOFns* table, IoHandle handle) {
    return table->Write == IoWrite ? IoFlush(handle) : VEK_OK;
}
