// platform_internal.h - what platform.cpp shares with the per-platform implementations; private
// to src/platform.
#pragma once

namespace plat::detail {

// One allocation is about to be made: true when the fault hook says this one must fail. Each
// call counts down an armed hook; the hook disarms once it has fired.
bool ShouldFailAllocation();

} // namespace plat::detail
