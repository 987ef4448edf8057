// url_probe.h - one request to a URL that the driver could not open, to learn why.
#pragma once

#include <string>

namespace vektools {

// Asks for the URL's first bytes, with the rules the driver's URL client keeps (http, https and
// ftp only, redirects followed, TLS peers verified) and returns why it is not readable: "HTTP
// 404 Not Found", or libcurl's words for a refused connection, an unknown host, a certificate
// failure. Empty when the resource answers.
std::string ProbeUrl(const std::string& url);

} // namespace vektools
