// name_calls.h - the calls that hand a UTF-16 name to a table's name-taking slot in the width
// the table expects: unchanged for a version-4 table, in the ANSI code page otherwise.
#pragma once

#include "vekpda.h"

// Each calls the slot with the name and the other arguments in order and returns its result
// unchanged. Without a call: ERR_IO for an empty slot; for a table of narrow names,
// ERR_NO_MEMORY when the name cannot be converted for lack of memory, and ERR_OPEN when it does
// not convert without loss (a character without a narrow form would become the default
// character or a look-alike, which may name another file).
int32_t IoCallOpen(const IOFns* table, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                   VekTagValue arg4, uint32_t attributes);
int32_t IoCallOpenURL(const IOFns* table, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                      const void* base, uint32_t mode);
int32_t IoCallDelete(const IOFns* table, const VekWChar* name, uint32_t arg2);
