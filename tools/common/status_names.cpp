// status_names.cpp - one table of every named status a tool can meet.
#include "status_names.h"

#include "deroridu.h"
#include "vekpda.h"

namespace vektools {

namespace {

struct NamedStatus {
    int32_t value;
    const char* name;
};

#define VEK_STATUS(name)                                                                           \
    { name, #name }
constexpr NamedStatus kStatuses[] = {
    VEK_STATUS(VEK_OK),
    VEK_STATUS(ERR_PAGE_NOT_WRITTEN),
    VEK_STATUS(ERR_READ_SHORT),
    VEK_STATUS(ERR_BAD_FORMAT),
    VEK_STATUS(ERR_NO_MEMORY),
    VEK_STATUS(ERR_INVALID_PARAMETER),
    VEK_STATUS(ERR_TAG_MISSING),
    VEK_STATUS(ERR_WRITE),
    VEK_STATUS(ERR_CLOSE),
    VEK_STATUS(ERR_CREATE),
    VEK_STATUS(ERR_DISK_FULL),
    VEK_STATUS(ERR_INVALID_HANDLE),
    VEK_STATUS(ERR_ACCESS_DENIED),
    VEK_STATUS(ERR_FILE_NOT_FOUND),
    VEK_STATUS(ERR_OPEN),
    VEK_STATUS(ERR_SEEK),
    VEK_STATUS(ERR_IO),
    VEK_STATUS(ERR_END_OF_DATA),
    VEK_STATUS(ERR_NO_RESOURCES),
    VEK_STATUS(ERR_DELETE),
    VEK_STATUS(ERR_LOCK_VIOLATION),
    VEK_STATUS(ERR_SHARING_BUFFER_EXCEEDED),
    VEK_STATUS(ERR_READ),
    VEK_STATUS(ERR_DRIVER_VERSION),
    VEK_STATUS(ERR_PAGE_NUMBER),
    VEK_STATUS(ERR_WIDTH_RANGE),
    VEK_STATUS(ERR_HEIGHT_RANGE),
    VEK_STATUS(VEKT_ERR_INVALID),
    VEK_STATUS(VEKT_ERR_RANGE),
    VEK_STATUS(VEKT_ERR_TYPE),
    VEK_STATUS(VEKT_ERR_NO_MEMORY),
    VEK_STATUS(VEKT_ERR_DUPLICATE),
};
#undef VEK_STATUS

} // namespace

const char* StatusName(int32_t status) {
    for (const NamedStatus& s : kStatuses) {
        if (s.value == status) {
            return s.name;
        }
    }
    return nullptr;
}

std::string StatusText(int32_t status) {
    const char* name = StatusName(status);
    if (name == nullptr) {
        return "status " + std::to_string(status);
    }
    return std::string(name) + " (" + std::to_string(status) + ")";
}

} // namespace vektools
