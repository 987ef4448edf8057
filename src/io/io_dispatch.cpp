// io_dispatch.cpp - the dispatch functions; no slot is tested here.
#include "io/io_dispatch.h"

int32_t IoCallClose(const IOFns* table, IoHandle handle) {
    return table->Close(handle);
}

int32_t IoCallWrite(const IOFns* table, IoHandle handle, const void* buffer, int32_t count) {
    return table->Write(handle, buffer, count);
}

int32_t IoCallRead(const IOFns* table, IoHandle handle, void* buffer, int32_t count) {
    return table->Read(handle, buffer, count);
}

int32_t IoCallSeek(const IOFns* table, IoHandle handle, int32_t offset, int32_t whence) {
    return table->Seek(handle, offset, whence);
}
