// platform_internal.h - what platform.cpp shares with the per-platform implementations; private
// to src/platform.
#pragma once

#include <cstdint>

namespace plat::detail {

// One allocation is about to be made: true when the fault hook says this one must fail. Each
// call counts down an armed hook; the hook disarms once it has fired.
bool ShouldFailAllocation();

// A file is being closed: true when the close-fault hook says this close must report failure.
bool ShouldFailFileClose();

// A write of *count bytes is about to reach the system. When the write-fault hook fires for it,
// either the write must fail without a call (true, last error set) or *count is cut to the room
// the disk still has, so that the write comes back short. False otherwise.
bool WriteFaultRefuses(uint32_t* count);

// A message is about to be shown: hands it to the test observer, when one is set.
void ObserveMessage(const char* text, const char* caption, uint32_t flags);

// True while the test hook makes every load of the URL library fail.
bool InternetLibraryLoadMustFail();

// True while the test hook makes the system-directory search flag count as refused.
bool SystemDirectorySearchRefused();

} // namespace plat::detail
