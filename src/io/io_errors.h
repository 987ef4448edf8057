// io_errors.h - translation of the platform's last error into a status.
#pragma once

#include <cstdint>

// The status for the thread's last error: a mapped status for the numbers the driver knows,
// otherwise fallback (the default of the failing operation).
int32_t MapLastError(int32_t fallback);
