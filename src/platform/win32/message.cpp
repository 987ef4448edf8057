// message.cpp - the message box on Windows, through USER32.dll, and whether standard error is a
// console; only Win32 code.
#include <windows.h>

#include "platform.h"
#include "platform_internal.h"

namespace plat {

int ShowMessage(const char* text, const char* caption, uint32_t flags) {
    detail::ObserveMessage(text, caption, flags);
    return MessageBoxA(nullptr, text, caption, flags);
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

} // namespace plat
