// curl_library.cpp - libcurl for the POSIX URL client: loaded with dlopen at run time, its
// functions found by name, initialised once per process; only generic POSIX code.
#include <dlfcn.h>

#include <mutex>

#include "internet_internal.h"

namespace plat::posix {
namespace {

// The shared object names of libcurl's current interface, the OpenSSL build first. Found by
// the dynamic linker's own search (never the current directory).
constexpr const char* kCurlNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

std::mutex gCurlLock;
CurlApi gCurl{};
bool gCurlReady = false; // under gCurlLock; never cleared

template <typename Fn>
bool Find(void* library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    return *fn != nullptr;
}

// With gCurlLock held.
bool FillTable(void* library) {
    CurlApi api{};
    const bool complete =
        Find(library, "curl_global_init", &api.globalInit) &&
        Find(library, "curl_easy_init", &api.easyInit) &&
        Find(library, "curl_easy_setopt", &api.easySetopt) &&
        Find(library, "curl_easy_perform", &api.easyPerform) &&
        Find(library, "curl_easy_getinfo", &api.easyGetinfo) &&
        Find(library, "curl_easy_cleanup", &api.easyCleanup) &&
        Find(library, "curl_url", &api.url) && Find(library, "curl_url_set", &api.urlSet) &&
        Find(library, "curl_url_get", &api.urlGet) &&
        Find(library, "curl_url_cleanup", &api.urlCleanup) && Find(library, "curl_free", &api.free);
    if (!complete || api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
    }
    gCurl = api;
    return true;
}

} // namespace

// libcurl stays mapped once loaded (RTLD_NODELETE): its process-wide initialisation, and the
// TLS library's, must never be unloaded under the host, so it is initialised once and never
// cleaned up. Each stream still takes and drops its own reference.
void* CurlLoad() {
    void* library = nullptr;
    for (const char* name : kCurlNames) {
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library != nullptr) {
            break;
        }
    }
    if (library == nullptr) {
        SetLastErrorCode(err::kModNotFound);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gCurlLock);
    if (!gCurlReady) {
        if (!FillTable(library)) {
            dlclose(library);
            SetLastErrorCode(err::kProcNotFound);
            return nullptr;
        }
        gCurlReady = true;
    }
    return library;
}

void CurlRelease(void* library) {
    if (library != nullptr) {
        dlclose(library);
    }
}

const CurlApi& Curl() {
    return gCurl;
}

} // namespace plat::posix
