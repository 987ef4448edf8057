// dll_entry.cpp - the entry point of the project's Windows libraries: it only switches off the
// thread attach and detach notifications; loading and unloading run nothing else.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
