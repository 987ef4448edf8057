// modules.cpp - modules of the POSIX platform layer: shared objects through dlopen, found by
// their Windows base names; only POSIX code and the common loader extensions
// (dl_iterate_phdr, RTLD_NOLOAD, dlinfo, dladdr).
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "posix_internal.h"

namespace plat {
namespace {

std::atomic<uint32_t> gErrorMode{0};

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// What dl_iterate_phdr looks for: "libSTEM.so" or "libSTEM.so.<anything>".
struct LoadedSearch {
    const char* stem;
    size_t stemLength;
    std::string* path;
    bool found;
};

bool MatchesStem(const char* fileName, const LoadedSearch& search) {
    if (std::strncmp(fileName, "lib", 3) != 0) {
        return false;
    }
    const char* rest = fileName + 3;
    if (std::strlen(rest) < search.stemLength ||
        !EqualNoCase(rest, search.stem, search.stemLength)) {
        return false;
    }
    rest += search.stemLength;
    return std::strncmp(rest, ".so", 3) == 0 && (rest[3] == '\0' || rest[3] == '.');
}

int VisitLoaded(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<LoadedSearch*>(data);
    const char* path = info->dlpi_name;
    if (path == nullptr || path[0] == '\0') {
        return 0; // the program itself
    }
    const char* slash = std::strrchr(path, '/');
    if (!MatchesStem(slash != nullptr ? slash + 1 : path, *search)) {
        return 0;
    }
    try {
        search->path->assign(path);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    search->found = true;
    return 1;
}

Module NotFound(uint32_t error) {
    SetLastErrorCode(error);
    return nullptr;
}

} // namespace

// A Windows base name "x.dll" (any case, the extension optional as on Windows) stands for the
// shared object libx.so or libx.so.<version>.
Module ModuleFindLoaded(const char* baseName) {
    if (baseName == nullptr || std::strchr(baseName, '/') != nullptr) {
        return NotFound(err::kModNotFound);
    }
    size_t stemLength = std::strlen(baseName);
    if (stemLength > 4 && EqualNoCase(baseName + stemLength - 4, ".dll", 4)) {
        stemLength -= 4;
    }
    std::string path;
    LoadedSearch search{baseName, stemLength, &path, false};
    dl_iterate_phdr(VisitLoaded, &search);
    if (!search.found) {
        return NotFound(err::kModNotFound);
    }
    // RTLD_NOLOAD gives the handle of the loaded object; its reference is dropped at once, so
    // that finding takes none, as GetModuleHandle takes none.
    void* handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (handle == nullptr) {
        return NotFound(err::kModNotFound);
    }
    dlclose(handle);
    return static_cast<Module>(handle);
}

// No search: a name without a directory is taken from the current directory.
Module ModuleLoadPath(const char* utf8Path) {
    if (utf8Path == nullptr || utf8Path[0] == '\0') {
        return NotFound(err::kModNotFound);
    }
    void* handle;
    if (std::strchr(utf8Path, '/') != nullptr) {
        handle = dlopen(utf8Path, RTLD_NOW | RTLD_LOCAL);
    } else {
        std::string local;
        try {
            local = std::string("./") + utf8Path;
        } catch (const std::bad_alloc&) {
            return NotFound(err::kNotEnoughMemory);
        }
        handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        return NotFound(err::kModNotFound);
    }
    return static_cast<Module>(handle);
}

void ModuleRelease(Module module) {
    if (module != nullptr) {
        dlclose(module);
    }
}

// A null module is no module (dlsym would search every object).
void* ModuleSymbol(Module module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastErrorCode(module == nullptr ? err::kInvalidHandle : err::kInvalidParameter);
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) {
        SetLastErrorCode(err::kProcNotFound);
    }
    return symbol;
}

// Shared objects have no export ordinals.
void* ModuleOrdinal(Module module, uint16_t) {
    SetLastErrorCode(module == nullptr ? err::kInvalidHandle : err::kProcNotFound);
    return nullptr;
}

bool ModuleFileName(Module module, char* buffer, uint32_t size) {
    struct link_map* map = nullptr;
    if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || map->l_name[0] == '\0') {
        SetLastErrorCode(err::kInvalidHandle);
        return false;
    }
    char* resolved = realpath(map->l_name, nullptr);
    if (resolved == nullptr) {
        posix::SetLastErrorFromErrno();
        return false;
    }
    const size_t length = std::strlen(resolved);
    const bool fits = buffer != nullptr && length < size;
    if (fits) {
        std::memcpy(buffer, resolved, length + 1);
    } else {
        SetLastErrorCode(posix::kErrorInsufficientBuffer);
    }
    std::free(resolved);
    return fits;
}

uint32_t ErrorModeSet(uint32_t mode) {
    return gErrorMode.exchange(mode);
}

// The companion's file name is its soname, "lib" + base name + ".so." + the major version the
// libraries of this build share. A loaded object of that soname is taken first (dlopen with
// RTLD_NOLOAD takes a reference and loads nothing); otherwise the file is loaded from the
// directory of the object holding this code (dladdr; the program's own name for a program
// linked with the driver), with symbolic links resolved.
Module ModuleLoadCompanion(const VekWChar* baseName) {
    std::string soname;
    try {
        std::string name;
        if (baseName == nullptr) {
            return NotFound(err::kModNotFound);
        }
        if (!posix::NameToPath(baseName, &name)) {
            return nullptr; // its last error says why
        }
        if (name.find('/') != std::string::npos) {
            return NotFound(err::kModNotFound); // a base name, never a path
        }
        soname = "lib" + name + ".so." VEK_COMPANION_SOVERSION;
    } catch (const std::bad_alloc&) {
        return NotFound(err::kNotEnoughMemory);
    }
    if (void* loaded = dlopen(soname.c_str(), RTLD_NOLOAD | RTLD_NOW | RTLD_LOCAL)) {
        return static_cast<Module>(loaded);
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ModuleLoadCompanion), &info) == 0 ||
        info.dli_fname == nullptr) {
        return NotFound(err::kModNotFound);
    }
    char* self = realpath(info.dli_fname, nullptr);
    if (self == nullptr) {
        return NotFound(err::kModNotFound);
    }
    std::string path;
    try {
        path.assign(self, std::strrchr(self, '/') + 1); // realpath gives an absolute path
        path += soname;
    } catch (const std::bad_alloc&) {
        std::free(self);
        return NotFound(err::kNotEnoughMemory);
    }
    std::free(self);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr ? static_cast<Module>(handle) : NotFound(err::kModNotFound);
}

} // namespace plat
