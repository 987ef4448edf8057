// internet.cpp - the URL library on Windows: WININET, loaded at run time from the system
// directory, its functions found by name.
#include <windows.h>

#include <string>

#include "platform.h"
#include "platform_internal.h"

namespace plat {
namespace {

constexpr wchar_t kInternetLibrary[] = L"wininet.dll";

// WININET by the full path of the system directory, for systems that refuse the search flag
// (Vista and 7 without the update that added it). Its own dependencies are searched from there.
HMODULE LoadFromSystemDirectory() {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        if (length != 0) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        }
        return nullptr;
    }
    std::wstring path;
    try {
        path.assign(directory, length);
        path += L'\\';
        path += kInternetLibrary;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

// Only the system directory is searched: a WININET placed beside the host program or in the
// current directory is never loaded.
InternetLibrary InternetLibraryLoad() {
    if (detail::InternetLibraryLoadMustFail()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE library = nullptr;
    if (detail::SystemDirectorySearchRefused()) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        library = LoadLibraryExW(kInternetLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        library = LoadFromSystemDirectory();
    }
    return reinterpret_cast<InternetLibrary>(library);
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
