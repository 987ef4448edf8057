// io_handles.h - finding the stream behind a handle, inline, as every read, write and seek does.
// Handles come from a table (handle_table.h) that refuses any value it did not give out or has
// withdrawn, on every build: a handle kept after its close never reaches another stream.
// io_handles.cpp issues and withdraws them.
#pragma once

#include "handle_table.h"
#include "io/io_stream.h"

namespace iohandles {

// Streams open at once in the process; an open beyond them fails with ERR_NO_RESOURCES.
constexpr uint32_t kSlotBits = 16;

using Table = plat::HandleTable<IoStream, kSlotBits>;
extern Table gTable;

} // namespace iohandles

// IoStreamFromHandle without the last error: the record, or null.
__attribute__((always_inline)) inline IoStream* IoStreamFind(IoHandle handle) {
    return iohandles::gTable.Find(handle);
}

// Default streams open in the process, for the tests that check none is lost.
inline uint32_t IoStreamsOpen() {
    return iohandles::gTable.Live();
}
