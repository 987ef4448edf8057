// status_names.h - the names of the driver's and the host library's statuses, for error lines.
#pragma once

#include <cstdint>
#include <string>

namespace vektools {

// The constant's name ("ERR_BAD_FORMAT"), or null for a value without one.
const char* StatusName(int32_t status);

// "ERR_BAD_FORMAT (-4453)", or "status -77" for a value without a name.
std::string StatusText(int32_t status);

} // namespace vektools
