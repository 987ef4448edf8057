// vek_exception.h - the exception that carries a status through tag reading; the two document
// opens turn it back into a status, so it never leaves the driver.
#pragma once

#include <cstdint>

struct VekException {
    int32_t code;
};
