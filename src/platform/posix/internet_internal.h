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
// where missing, opened without following links. vekpda and urls must be directories of this
// user (else last error 5); a wider mode is set back to 0700, and when others could write into
// either, every entry of urls is removed first. The descriptor, or -1 with the last error set.
int CacheDirectoryOpen();
// The name of a URL's entry: the URL's hash, never its text.
std::string CacheEntryName(const std::string& url);
// The entry, read-only at position 0, when it is a file this cache could have written: a
// regular file of this user with one link that nobody else can write. Opened without following
// a link and without blocking. Anything else counts as no entry: -1 with last error 2.
int CacheEntryOpen(int directory, const std::string& name);
// Downloads the URL completely under a temporary name in the directory and renames it over
// the entry only when the transfer succeeded. The entry's descriptor at position 0 (the caller
// closes it), or -1 with the last error set; no entry then appears.
int CacheDownload(const std::string& url, const std::string& agent, int directory,
                  const std::string& name);

} // namespace plat::posix
