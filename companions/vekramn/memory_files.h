// memory_files.h - the named in-memory files of the memory-stream library and its slot
// functions, shared by the files that hand out its tables.
#pragma once

#include "vekramn.h"

namespace vekramn {

// The two tables: UTF-16 names (version 4) and ANSI names (version 3).
IOFns WideTable();
IOFns NarrowTable();

} // namespace vekramn
