// version_info.cpp - version information of files on Windows, through VERSION.dll; only Win32
// code.
#include <windows.h>

#include "platform.h"

namespace plat {

uint32_t FileVersionInfoSize(const char* fileName) {
    DWORD ignored = 0;
    return GetFileVersionInfoSizeA(fileName, &ignored);
}

bool FileVersionInfoRead(const char* fileName, uint32_t size, void* buffer) {
    return GetFileVersionInfoA(fileName, 0, size, buffer) != FALSE;
}

bool VersionQueryValue(const void* block, const char* subBlock, void** value, uint32_t* length) {
    UINT units = 0;
    const BOOL found = VerQueryValueA(block, subBlock, value, &units);
    *length = units;
    return found != FALSE;
}

} // namespace plat
