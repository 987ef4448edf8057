/* msvc_crt_start.c - the start-up of an MSVC-ABI program where the MSVC C runtime is not at
 * hand: msvcrt.dll's own argument parsing, then main, then exit. Linked by the package test in
 * place of the runtime's start-up object, with msvcrt.dll through mingw-w64's import library. */
int main(int argc, char** argv);
int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expand, int* info);
void __cdecl exit(int status);

void mainCRTStartup(void) {
    int argc = 0;
    int info = 0;
    char** argv = 0;
    char** environment = 0;
    __getmainargs(&argc, &argv, &environment, 0, &info);
    exit(main(argc, argv));
}
