// message.cpp - the message box of the POSIX platform layer: a line on standard error, never
// waiting for an answer; and whether standard error is a terminal. Only generic POSIX code.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform_internal.h"
#include "posix_internal.h"

namespace plat {

namespace {
constexpr int kIdOk = 1;
}

// One write(2) of "caption: text\n", so that lines from several threads do not interleave.
int ShowMessage(const char* text, const char* caption, uint32_t flags) {
    detail::ObserveMessage(text, caption, flags);
    try {
        std::string line = caption != nullptr ? caption : "Error"; // MessageBoxA's own default
        line += ": ";
        line += text != nullptr ? text : "";
        line += '\n';
        while (write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
        }
    } catch (const std::bad_alloc&) {
    }
    return kIdOk;
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

} // namespace plat
