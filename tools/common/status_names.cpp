// status_names.cpp - status names for error lines, from the public header's one table.
#include "status_names.h"

#include "vekstatus.h"

namespace vektools {

const char* StatusName(int32_t status) {
    return VekStatusName(status);
}

std::string StatusText(int32_t status) {
    const char* name = StatusName(status);
    if (name == nullptr) {
        return "status " + std::to_string(status);
    }
    return std::string(name) + " (" + std::to_string(status) + ")";
}

} // namespace vektools
