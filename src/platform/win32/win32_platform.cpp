// win32_platform.cpp - the platform layer on Windows: thin calls of the kernel's Win32
// functions (errors, memory, text, modules); only Win32 code lives in win32/. Version
// information and the message box have files of their own, so that a library that uses neither
// imports neither VERSION nor USER32.
#include <windows.h>

#include <new>
#include <string>

#include "platform.h"
#include "platform_internal.h"

namespace plat {
namespace {

HMODULE ToModule(Module module) {
    return reinterpret_cast<HMODULE>(module);
}

Module FromModule(HMODULE module) {
    return reinterpret_cast<Module>(module);
}

} // namespace

// ---- Last error ----

uint32_t LastError() {
    return GetLastError();
}

void SetLastErrorCode(uint32_t code) {
    SetLastError(code);
}

// ---- Memory ----

void* LocalAllocate(size_t bytes, bool zeroFill) {
    if (detail::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return LocalAlloc(zeroFill ? LPTR : LMEM_FIXED, bytes);
}

void LocalRelease(void* block) {
    if (block != nullptr) {
        LocalFree(block);
    }
}

void* GlobalTextAllocate(size_t bytes) {
    if (detail::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, bytes);
    if (block == nullptr) {
        return nullptr;
    }
    void* address = GlobalLock(block);
    if (address == nullptr) {
        const DWORD error = GetLastError();
        GlobalFree(block);
        SetLastError(error);
    }
    return address;
}

void GlobalTextRelease(void* address) {
    if (address == nullptr) {
        return;
    }
    HGLOBAL block = GlobalHandle(address);
    if (block != nullptr) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

// ---- Text ----

int WideToAnsiCodePage(const VekWChar* src, int srcCount, char* dst, int dstBytes) {
    return WideCharToMultiByte(CP_ACP, 0, src, srcCount, dst, dstBytes, nullptr, nullptr);
}

int AnsiCodePageToWide(const char* src, int srcCount, VekWChar* dst, int dstCount) {
    return MultiByteToWideChar(CP_ACP, 0, src, srcCount, dst, dstCount);
}

// ---- Modules ----

Module ModuleFindLoaded(const char* baseName) {
    return FromModule(GetModuleHandleA(baseName));
}

Module ModuleLoadPath(const char* utf8Path) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (units <= 0) {
        return nullptr;
    }
    std::wstring path(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, &path[0], units) <= 0) {
        return nullptr;
    }
    // A full path: the library's own directory is searched for its dependencies, the current
    // directory is not.
    return FromModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void ModuleRelease(Module module) {
    if (module != nullptr) {
        FreeLibrary(ToModule(module));
    }
}

namespace {

// A null module is no module here, as on the other platforms (Win32 would take the program).
bool NoModule(Module module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return true;
    }
    return false;
}

} // namespace

void* ModuleSymbol(Module module, const char* name) {
    if (NoModule(module)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(ToModule(module), name));
}

void* ModuleOrdinal(Module module, uint16_t ordinal) {
    if (NoModule(module)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(ToModule(module), MAKEINTRESOURCEA(ordinal)));
}

bool ModuleFileName(Module module, char* buffer, uint32_t size) {
    if (NoModule(module)) {
        return false;
    }
    const DWORD length = GetModuleFileNameA(ToModule(module), buffer, size);
    return length != 0 && length < size;
}

uint32_t ErrorModeSet(uint32_t mode) {
    return SetErrorMode(mode);
}

// A module of the name already in the process is taken with a reference of its own
// (GetModuleHandleExW without flags); only without one is the file beside this module loaded.
Module ModuleLoadCompanion(const VekWChar* baseName) {
    if (baseName == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    try {
        const std::wstring fileName = std::wstring(baseName) + L".dll";
        HMODULE loaded = nullptr;
        if (GetModuleHandleExW(0, fileName.c_str(), &loaded)) {
            return FromModule(loaded);
        }
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(&ModuleLoadCompanion), &self)) {
            return nullptr;
        }
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
            if (length == 0) {
                return nullptr;
            }
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        path.resize(path.find_last_of(L"\\/") + 1); // a module's file name always has a directory
        path += fileName;
        // A full path: the library's own directory serves its dependencies, the current
        // directory is never searched.
        return FromModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

} // namespace plat
