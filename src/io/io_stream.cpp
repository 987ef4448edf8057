// io_stream.cpp - the default stream functions: they allocate the record, decide which kind of
// stream a name or handle denotes, and pass the operation to that kind.
#include "io/io_stream.h"

#include <new>

#include "io/io_errors.h"
#include "io/io_file.h"
#include "io/io_table.h"

namespace {

const VekWChar kEmptyName[1] = {0};

const VekWChar* NameOf(const void* name) {
    return name != nullptr ? static_cast<const VekWChar*>(name) : kEmptyName;
}

// Negative counts cannot be read or written; they fail as an invalid parameter would.
bool CountValid(int32_t count) {
    if (count < 0) {
        plat::SetLastErrorCode(plat::err::kInvalidParameter);
        return false;
    }
    return true;
}

} // namespace

IoStream* IoStreamAllocate() {
    void* memory = plat::LocalAllocate(sizeof(IoStream), true);
    return memory != nullptr ? new (memory) IoStream{} : nullptr;
}

void IoStreamRelease(IoStream* stream) {
    IoHandleWithdraw(stream);
    plat::LocalRelease(stream);
}

bool IoStreamSetName(IoStream* stream, const VekWChar* name) {
    int units = 0;
    while (name[units] != 0) {
        if (units + 1 >= kStreamNameUnits) {
            return false;
        }
        ++units;
    }
    for (int i = 0; i <= units; ++i) {
        stream->name[i] = name[i];
    }
    return true;
}

int32_t VEK_CALL IoOpenW(const void* name, uint32_t, uint32_t, VekTagValue, uint32_t attributes) {
    IoStream* stream = IoStreamAllocate();
    if (stream == nullptr) {
        return MapLastError(ERR_NO_MEMORY);
    }
    return FileOpenCreate(stream, NameOf(name), attributes);
}

int32_t VEK_CALL IoOpenURLW(const void* name, uint32_t, uint32_t, const void*, uint32_t mode) {
    IoStream* stream = IoStreamAllocate();
    if (stream == nullptr) {
        return MapLastError(ERR_NO_MEMORY);
    }
    FileRecordWantedAccess(stream, mode);
    return FileOpenExisting(stream, NameOf(name));
}

int32_t VEK_CALL IoDeleteW(const void* name, uint32_t) {
    return FileDeleteName(NameOf(name));
}

int32_t VEK_CALL IoClose(IoHandle handle) {
    if (handle == 0) {
        return VEK_OK;
    }
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr) {
        return MapLastError(ERR_CLOSE);
    }
    return FileStreamClose(stream);
}

int32_t VEK_CALL IoRead(IoHandle handle, void* buffer, int32_t count) {
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr || !CountValid(count)) {
        return MapLastError(ERR_READ);
    }
    return FileStreamRead(stream, buffer, count);
}

int32_t VEK_CALL IoWrite(IoHandle handle, const void* buffer, int32_t count) {
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr || !CountValid(count)) {
        return MapLastError(ERR_WRITE);
    }
    return FileStreamWrite(stream, buffer, count);
}

int32_t VEK_CALL IoSeek(IoHandle handle, int32_t offset, int32_t whence) {
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr) {
        return MapLastError(ERR_SEEK);
    }
    return FileStreamSeek(stream, offset, whence);
}
