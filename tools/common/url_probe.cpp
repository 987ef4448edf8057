// url_probe.cpp - the probing request through libcurl, loaded at run time as the driver loads
// it: status line of the last answer, the transfer's error text, or that there is no libcurl.
#include "url_probe.h"

#define CURL_DISABLE_TYPECHECK // calls go through the table below, never the curl_ names
#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace vektools {

namespace {

// The shared object names the driver loads libcurl by, the OpenSSL build first.
constexpr const char* kCurlNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

// The libcurl functions the probe calls; null members when libcurl could not be loaded.
struct CurlApi {
    CURLcode (*globalInit)(long flags) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL* easy, CURLoption option, ...) = nullptr;
    CURLcode (*easyPerform)(CURL* easy) = nullptr;
    CURLcode (*easyGetinfo)(CURL* easy, CURLINFO info, ...) = nullptr;
    void (*easyCleanup)(CURL* easy) = nullptr;
    const char* (*easyStrerror)(CURLcode code) = nullptr;
    CURLU* (*url)() = nullptr;
    CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* content,
                        unsigned int flags) = nullptr;
    CURLUcode (*urlGet)(CURLU* url, CURLUPart part, char** content, unsigned int flags) = nullptr;
    void (*urlCleanup)(CURLU* url) = nullptr;
    void (*free)(void* block) = nullptr;
};

template <typename Fn>
bool Find(void* library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    return *fn != nullptr;
}

// Loaded and initialised once; stays loaded for the process, as libcurl's global state must.
// Null when no build of libcurl is installed or one lacks a function.
const CurlApi* Curl() {
    static const CurlApi* loaded = []() -> const CurlApi* {
        static CurlApi api;
        for (const char* name : kCurlNames) {
            void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (library == nullptr) {
                continue;
            }
            if (Find(library, "curl_global_init", &api.globalInit) &&
                Find(library, "curl_easy_init", &api.easyInit) &&
                Find(library, "curl_easy_setopt", &api.easySetopt) &&
                Find(library, "curl_easy_perform", &api.easyPerform) &&
                Find(library, "curl_easy_getinfo", &api.easyGetinfo) &&
                Find(library, "curl_easy_cleanup", &api.easyCleanup) &&
                Find(library, "curl_easy_strerror", &api.easyStrerror) &&
                Find(library, "curl_url", &api.url) && Find(library, "curl_url_set", &api.urlSet) &&
                Find(library, "curl_url_get", &api.urlGet) &&
                Find(library, "curl_url_cleanup", &api.urlCleanup) &&
                Find(library, "curl_free", &api.free) &&
                api.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
                return &api;
            }
            dlclose(library);
        }
        return nullptr;
    }();
    return loaded;
}

constexpr long kConnectSeconds = 20;
constexpr long kProbeSeconds = 60;
constexpr long kMostRedirects = 10;
constexpr long kHttpOkFirst = 200;
constexpr long kHttpOkLast = 299;
constexpr const char* kAllowedProtocols = "http,https,ftp";

struct Answer {
    std::string statusLine; // of the last HTTP answer, without its line end
};

// libcurl calls this once per header line, and each answer in a chain of redirects begins with its
// own status line. Overwriting leaves the last: "302 Found" gives way to a later "404 Not Found".
// Returning less than the full size would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* context) {
    const std::string line(data, size * count);
    if (line.compare(0, 5, "HTTP/") == 0) {
        static_cast<Answer*>(context)->statusLine =
            line.substr(0, line.find_last_not_of("\r\n") + 1);
    }
    return size * count;
}

// Accepting 0 bytes makes libcurl stop with CURLE_WRITE_ERROR, which ProbeUrl therefore counts as
// an answer.
size_t OnBody(char*, size_t, size_t, void*) {
    return 0; // the first bytes are enough: the transfer ends here
}

// "HTTP/1.1 404 Not Found" as "HTTP 404 Not Found".
std::string HttpStatus(const std::string& line, long code) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
        return "HTTP " + std::to_string(code);
    }
    return "HTTP " + line.substr(space + 1);
}

struct EasyCleanup {
    void operator()(CURL* easy) const { Curl()->easyCleanup(easy); }
};

} // namespace

std::string ProbeUrl(const std::string& url) {
    const CurlApi* curl = Curl();
    if (curl == nullptr) {
        return kNoUrlClient;
    }
    std::unique_ptr<CURL, EasyCleanup> easy(curl->easyInit());
    if (!easy) {
        return {};
    }
    Answer answer;
    char error[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl->easySetopt(e, CURLOPT_URL, url.c_str());
    curl->easySetopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl->easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl->easySetopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easySetopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl->easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easySetopt(e, CURLOPT_MAXREDIRS, kMostRedirects);
    curl->easySetopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easySetopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl->easySetopt(e, CURLOPT_TIMEOUT, kProbeSeconds);
    curl->easySetopt(e, CURLOPT_ERRORBUFFER, error);
    curl->easySetopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl->easySetopt(e, CURLOPT_HEADERDATA, &answer);
    curl->easySetopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    const CURLcode result = curl->easyPerform(e);
    long code = 0;
    curl->easyGetinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (!answer.statusLine.empty() && (code < kHttpOkFirst || code > kHttpOkLast)) {
        return HttpStatus(answer.statusLine, code);
    }
    if (result == CURLE_OK || result == CURLE_WRITE_ERROR) {
        return {}; // the resource answers: the reason lies elsewhere
    }
    std::string text = curl->easyStrerror(result);
    if (error[0] != 0) {
        text += std::string(": ") + error;
    }
    return text;
}

std::string NormalisedUrl(const std::string& url) {
    const CurlApi* curl = Curl();
    if (curl == nullptr) {
        return {};
    }
    CURLU* parts = curl->url();
    std::string out;
    char* text = nullptr;
    if (parts != nullptr && curl->urlSet(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl->urlGet(parts, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
        curl->free(text);
    }
    if (parts != nullptr) {
        curl->urlCleanup(parts);
    }
    return out;
}

} // namespace vektools
