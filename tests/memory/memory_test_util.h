// memory_test_util.h - what the memory-stream tests share: the driver's default functions
// called with UTF-8 names, and the library's host functions found in the loaded library.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/io_table.h"
#include "platform.h"
#include "test_support.h"
#include "vekramn.h"

namespace memtest {

using vektest::Wide;

inline IoHandle Create(const std::string& name, uint32_t attributes = 0) {
    return IoOpenW(Wide(name).c_str(), 0, 0, 0, attributes);
}

inline IoHandle OpenExisting(const std::string& name, uint32_t mode = VEK_MODE_READ) {
    return IoOpenURLW(Wide(name).c_str(), 0, 0, nullptr, mode);
}

inline int32_t Delete(const std::string& name) {
    return IoDeleteW(Wide(name).c_str(), 0);
}

inline std::string ReadAll(IoHandle h) {
    std::string out;
    char buffer[512];
    int32_t got;
    while ((got = IoRead(h, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(got, 0);
    return out;
}

// The memory-stream library as the driver loaded it; null while it is not loaded.
inline plat::Module LoadedLibrary() {
    return plat::ModuleFindLoaded("vekramn.dll");
}

// The host's put and take of the loaded library, reached by name so that the test program
// itself never loads it.
inline int32_t Put(const std::string& name, const std::string& bytes) {
    auto put =
        reinterpret_cast<decltype(&VekramnPut)>(plat::ModuleSymbol(LoadedLibrary(), "VekramnPut"));
    if (put == nullptr) {
        ADD_FAILURE() << "the library is not loaded";
        return ERR_IO;
    }
    return put(Wide(name).c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The file's bytes taken out of the library; "<none>" when it has none.
inline std::string Take(const std::string& name) {
    auto take = reinterpret_cast<decltype(&VekramnTake)>(
        plat::ModuleSymbol(LoadedLibrary(), "VekramnTake"));
    auto release = reinterpret_cast<decltype(&VekramnRelease)>(
        plat::ModuleSymbol(LoadedLibrary(), "VekramnRelease"));
    if (take == nullptr || release == nullptr) {
        ADD_FAILURE() << "the library is not loaded";
        return "<none>";
    }
    void* data = nullptr;
    int32_t size = 0;
    if (take(Wide(name).c_str(), &data, &size) != 0) {
        return "<none>";
    }
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
    release(data);
    return bytes;
}

} // namespace memtest
