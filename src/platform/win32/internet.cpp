// internet.cpp - the URL library on Windows: WININET, loaded at run time from the system
// directory, its functions found by name.
#include <windows.h>

#include "platform.h"
#include "platform_internal.h"

namespace plat {

// Only the system directory is searched: a WININET placed beside the host program or in the
// current directory is never loaded.
InternetLibrary InternetLibraryLoad() {
    if (detail::InternetLibraryLoadMustFail()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<InternetLibrary>(
        LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

void* InternetLibrarySymbol(InternetLibrary library, const char* name) {
    if (library == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void InternetLibraryRelease(InternetLibrary library) {
    if (library != nullptr) {
        FreeLibrary(reinterpret_cast<HMODULE>(library));
    }
}

} // namespace plat
