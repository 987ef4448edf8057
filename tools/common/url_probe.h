// url_probe.h - what the tools ask libcurl, loaded at run time: one request to a URL that the
// driver could not open, to learn why, and the URL as the driver's cache names it.
#pragma once

#include <string>

namespace vektools {

// Asks for the URL's first bytes, with the rules the driver's URL client keeps (http, https and
// ftp only, redirects followed, TLS peers verified) and returns why it is not readable: "HTTP
// 404 Not Found", or libcurl's words for a refused connection, an unknown host, a certificate
// failure; kNoUrlClient when libcurl is not installed. Empty when the resource answers.
std::string ProbeUrl(const std::string& url);

// The URL as libcurl writes it back, scheme and escapes normalised, as the driver's cache
// names it; empty when it is none or libcurl is not installed.
std::string NormalisedUrl(const std::string& url);

// Why every URL fails where libcurl is missing: the driver cannot read URLs either.
inline constexpr const char kNoUrlClient[] =
    "no URL client was found: libcurl (libcurl.so.4 or libcurl-gnutls.so.4) is not installed";

} // namespace vektools
