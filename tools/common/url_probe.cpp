// url_probe.cpp - the probing request through libcurl: status line of the last answer, or the
// transfer's error text.
#include "url_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vektools {

namespace {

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
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

} // namespace

std::string ProbeUrl(const std::string& url) {
    // call_once makes concurrent first callers wait until libcurl's global setup is done.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) {
        return {};
    }
    Answer answer;
    char error[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    // Redirects have their own protocol list; without it a redirect would be judged by libcurl's
    // default rather than by this list.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMostRedirects);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, kProbeSeconds);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    const CURLcode result = curl_easy_perform(e);
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    // Tested before the transfer's result, because an error page with a body also ends in
    // CURLE_WRITE_ERROR and would pass as readable. FTP replies have codes too but no "HTTP/"
    // line, so the first condition leaves them to the result below.
    if (!answer.statusLine.empty() && (code < kHttpOkFirst || code > kHttpOkLast)) {
        return HttpStatus(answer.statusLine, code);
    }
    if (result == CURLE_OK || result == CURLE_WRITE_ERROR) {
        return {}; // the resource answers: the reason lies elsewhere
    }
    std::string text = curl_easy_strerror(result);
    // The buffer holds the details of this failure, such as the host's name, where strerror gives
    // only the general kind; it stays empty when libcurl has nothing to add.
    if (error[0] != 0) {
        text += std::string(": ") + error;
    }
    return text;
}

} // namespace vektools
