// child_process_win32.cpp - the second process on Windows: CreateProcessW of the program's own
// module, its arguments quoted for the C runtime's parser.
#include <windows.h>

#include "child_process.h"

namespace vektest {
namespace {

// UTF-8 to UTF-16 for the command line; the arguments here are ASCII names and numbers.
std::wstring WideOf(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// One argument as the C runtime splits a command line: in quotes, with quotes and the
// backslashes in front of them doubled.
void AppendQuoted(std::wstring* line, const std::wstring& word) {
    line->push_back(L'"');
    size_t slashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        line->append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        line->push_back(c);
    }
    line->append(2 * slashes, L'\\');
    line->push_back(L'"');
}

} // namespace

ChildProcess::~ChildProcess() {
    Wait();
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    if (length == 0 || length >= sizeof self / sizeof self[0]) {
        *error = "GetModuleFileNameW failed";
        return false;
    }
    std::wstring line;
    AppendQuoted(&line, self);
    for (const std::string& arg : args) {
        line.push_back(L' ');
        AppendQuoted(&line, WideOf(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        *error = "CreateProcessW failed with " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

int ChildProcess::Wait() {
    if (process_ == -1) {
        return -1;
    }
    const HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(process_));
    process_ = -1;
    DWORD code = 0;
    const bool ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ok ? static_cast<int>(code) : -1;
}

} // namespace vektest
