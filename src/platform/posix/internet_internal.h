// internet_internal.h - what the POSIX URL client's files share: libcurl loaded at run time,
// the on-disk cache, and the hash that names its entries; only generic POSIX code.
#pragma once

#define CURL_DISABLE_TYPECHECK   // calls go through the table below, never the curl_ names
#define CURL_DISABLE_DEPRECATION // the bitmask options serve libcurl older than 7.85
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "posix_internal.h"

namespace plat::posix {

// Win32 error numbers of the Internet functions.
constexpr uint32_t kErrorInternetInvalidUrl = 12005;
constexpr uint32_t kErrorInternetUnrecognizedScheme = 12006;
constexpr uint32_t kErrorInternetCannotConnect = 12029;

// The libcurl functions the client calls, found with dlsym; libcurl is never linked.
struct CurlApi {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* easy);
    CURLcode (*easyGetinfo)(CURL* easy, CURLINFO info, ...);
    void (*easyCleanup)(CURL* easy);
    CURLU* (*url)();
    CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*urlGet)(CURLU* url, CURLUPart part, char** content, unsigned int flags);
    void (*urlCleanup)(CURLU* url);
    void (*free)(void* block);
};

// Takes one reference on libcurl (dlopen), filling the table and initialising libcurl the
// first time. Null on failure with the last error set (126 missing, 127 incomplete).
void* CurlLoad();
void CurlRelease(void* library);
// The table; complete once a CurlLoad has succeeded.
const CurlApi& Curl();

// The lower-case hexadecimal SHA-256 digest of the bytes.
std::string Sha256Hex(const std::string& bytes);

// The cache directory ($XDG_CACHE_HOME or ~/.cache, then vekpda/urls), made with mode 0700
// where missing. False with the last error set when there is none to be had.
bool CacheDirectory(std::string* directory);
// The path of a URL's entry: named by the URL's hash, never by its text.
std::string CacheEntryPath(const std::string& directory, const std::string& url);
// Downloads the URL completely into its entry: under a temporary name, renamed into place only
// when the transfer succeeded. False with the last error set; no entry then appears.
bool CacheDownload(const std::string& url, const std::string& agent, const std::string& entry);

} // namespace plat::posix
