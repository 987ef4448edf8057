#!/usr/bin/python3
"""Checks that the Windows libraries run on the oldest Windows they support: Windows Vista.

check_windows_floor.py OBJDUMP DLL...: each DLL's header names Windows 6.0 (Vista) as its
operating system and subsystem version, and every function it imports is one that Vista's
system libraries export. A new import fails here until its oldest Windows has been checked
and it is added to the table below.
"""
import re
import subprocess
import sys

FLOOR = (6, 0)  # Windows Vista

# Imports known to exist in Windows Vista, by library (lower case).
AVAILABLE = {
    "kernel32.dll": {
        # files, modules, memory, text, errors
        "CloseHandle", "CreateFileW", "DeleteFileW", "ReadFile", "WriteFile", "SetFilePointer",
        "SetFilePointerEx", "GetFileInformationByHandle", "GetFileSizeEx", "GetFileType", "GetStdHandle", "GetConsoleMode", "DuplicateHandle",
        "GetHandleInformation", "FreeLibrary", "GetModuleFileNameA", "GetModuleFileNameW",
        "GetModuleHandleA", "GetModuleHandleW", "GetModuleHandleExW", "GetProcAddress",
        "LoadLibraryA", "LoadLibraryW", "LoadLibraryExW", "GetSystemDirectoryW",
        "DisableThreadLibraryCalls", "SetErrorMode", "GetLastError", "SetLastError",
        "FormatMessageA", "OutputDebugStringA", "IsDebuggerPresent", "RaiseException",
        "AddVectoredExceptionHandler", "RemoveVectoredExceptionHandler", "LocalAlloc",
        "LocalFree", "GlobalAlloc", "GlobalFree", "GlobalHandle", "GlobalLock", "GlobalUnlock",
        "VirtualProtect", "VirtualQuery", "MultiByteToWideChar", "WideCharToMultiByte",
        "IsDBCSLeadByteEx", "GetSystemTimeAsFileTime", "GetTickCount", "GetTickCount64",
        # processes, threads, synchronisation (the Vista primitives included)
        "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
        "OpenProcess", "GetProcessAffinityMask", "SetProcessAffinityMask", "GetThreadContext",
        "SetThreadContext", "GetThreadPriority", "SetThreadPriority", "ResumeThread",
        "SuspendThread", "Sleep", "TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue",
        "CreateEventA", "CreateEventW", "SetEvent", "ResetEvent", "CreateSemaphoreA",
        "CreateSemaphoreW", "ReleaseSemaphore", "WaitForSingleObject", "WaitForMultipleObjects",
        "InitializeCriticalSection", "InitializeCriticalSectionAndSpinCount",
        "DeleteCriticalSection", "EnterCriticalSection", "LeaveCriticalSection",
        "TryEnterCriticalSection", "InitializeSRWLock", "AcquireSRWLockExclusive",
        "ReleaseSRWLockExclusive", "AcquireSRWLockShared", "ReleaseSRWLockShared",
        "InitOnceExecuteOnce", "InitOnceBeginInitialize", "InitOnceComplete",
        "InitializeConditionVariable", "SleepConditionVariableCS", "SleepConditionVariableSRW",
        "WakeConditionVariable", "WakeAllConditionVariable",
    },
    "user32.dll": {"MessageBoxA"},
    "version.dll": {"GetFileVersionInfoA", "GetFileVersionInfoSizeA", "VerQueryValueA"},
    "msvcrt.dll": {
        "__mb_cur_max", "_aligned_free", "_aligned_malloc", "_amsg_exit", "_beginthreadex", "_close", "_endthreadex", "_errno",
        "_initterm", "_iob", "_lock", "_read", "_setjmp3", "_strdup", "_ultoa", "_unlock",
        "abort", "atoi", "calloc", "exit", "fprintf", "fputc", "fputs", "free", "fwrite",
        "localeconv", "longjmp", "malloc", "memchr", "memcmp", "memcpy", "memmove", "memset",
        "printf", "realloc", "setlocale", "strchr", "strcmp", "strerror", "strlen", "strncmp",
        "vfprintf", "wcslen", "_onexit", "__dllonexit", "signal",
    },
}
# The project's own libraries, which may import each other.
OWN = {"deroridu.dll", "veklocn.dll", "vekramn.dll", "vekpda.dll"}

HEADER_FIELDS = ("MajorOSystemVersion", "MinorOSystemVersion", "MajorSubsystemVersion",
                 "MinorSubsystemVersion")


def check(objdump, dll, failures):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    fields = dict(re.findall(r"^(\w+)\s+(\S+)$", text, re.M))
    os_version = (int(fields.get(HEADER_FIELDS[0], -1)), int(fields.get(HEADER_FIELDS[1], -1)))
    subsystem = (int(fields.get(HEADER_FIELDS[2], -1)), int(fields.get(HEADER_FIELDS[3], -1)))
    if os_version != FLOOR or subsystem != FLOOR:
        failures.append(f"{dll}: header names Windows {os_version} / subsystem {subsystem}, "
                        f"expected {FLOOR}")
    library = None
    imported = 0
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            library = m.group(1).lower()
            continue
        m = re.match(r"\t[0-9a-fA-F]+\t\s*\d+\s+(\S+)$", line)
        if library is None or not m:
            continue
        imported += 1
        name = m.group(1)
        if library in OWN or library.startswith("api-ms-win-"):
            continue
        if library not in AVAILABLE:
            failures.append(f"{dll}: imports {library}, not a library checked for the floor")
        elif name not in AVAILABLE[library]:
            failures.append(f"{dll}: imports {library}!{name}, not known to exist in Vista")
    if imported == 0:
        failures.append(f"{dll}: no imports found (objdump output not understood)")


def main():
    objdump, dlls = sys.argv[1], sys.argv[2:]
    failures = []
    for dll in dlls:
        check(objdump, dll, failures)
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print(f"{len(dlls)} libraries: Windows Vista headers, every import present in Vista")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
