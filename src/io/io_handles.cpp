// io_handles.cpp - issuing and withdrawing stream handles (io_handles.h finds them).
#include "io/io_handles.h"

#include "io/io_errors.h"

namespace iohandles {

// Keeps one process-wide table from handles to stream records and mirrors each entry in the
// record's selfHandle. Issuing sets that field and withdrawing clears it, so withdrawing a record
// twice, or one that never got a handle, does nothing.
Table gTable{};

} // namespace iohandles

IoHandle IoHandleIssue(IoStream* stream) {
    const IoHandle handle = iohandles::gTable.Issue(stream);
    // The record stays the caller's to release; its selfHandle is not written here.
    if (handle <= 0) {
        plat::SetLastErrorCode(plat::err::kTooManyOpenFiles);
        return ERR_NO_RESOURCES;
    }
    stream->selfHandle = handle;
    return handle;
}

IoStream* IoStreamFromHandle(IoHandle handle) {
    IoStream* stream = IoStreamFind(handle);
    if (stream == nullptr) {
        plat::SetLastErrorCode(plat::err::kInvalidHandle);
    }
    return stream;
}

void IoHandleWithdraw(IoStream* stream) {
    if (stream->selfHandle > 0) {
        iohandles::gTable.Withdraw(stream->selfHandle);
        stream->selfHandle = 0;
    }
}
