// win32_platform.cpp - the platform layer on Windows: thin calls of the Win32 functions; only
// Win32 code lives in win32/.
#include <windows.h>

#include <string>

#include "platform.h"
#include "platform_internal.h"

namespace plat {
namespace {

// A null File is the null handle, which every call refuses with ERROR_INVALID_HANDLE (not
// INVALID_HANDLE_VALUE: that is the current process to CloseHandle).
HANDLE ToHandle(File file) {
    return reinterpret_cast<HANDLE>(file);
}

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

// ---- Files ----

File FileCreate(const VekWChar* name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes) {
    HANDLE file = CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<File>(file);
}

bool FileRead(File file, void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    const BOOL ok = ReadFile(ToHandle(file), buffer, count, &moved, nullptr);
    if (done != nullptr) {
        *done = moved;
    }
    return ok != FALSE;
}

bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    const BOOL ok = WriteFile(ToHandle(file), buffer, count, &moved, nullptr);
    if (done != nullptr) {
        *done = moved;
    }
    return ok != FALSE;
}

uint32_t FileSetPointer(File file, int32_t low, int32_t* high, uint32_t method) {
    if (high == nullptr) {
        return SetFilePointer(ToHandle(file), low, nullptr, method);
    }
    LONG highWord = *high;
    const DWORD result = SetFilePointer(ToHandle(file), low, &highWord, method);
    *high = highWord;
    return result;
}

bool FileClose(File file) {
    return CloseHandle(ToHandle(file)) != FALSE;
}

bool FileDelete(const VekWChar* name) {
    return DeleteFileW(name) != FALSE;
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

// ---- User interface ----

int ShowMessage(const char* text, const char* caption, uint32_t flags) {
    return MessageBoxA(nullptr, text, caption, flags);
}

} // namespace plat
