# The shipped DLLs: clang and lld for the mingw-w64 target, with mingw-w64 GCC's C and C++
# runtimes of the win32 thread model, which need no threads library and run nothing of their
# own at thread start. Debug information is both CodeView, linked into a PDB file beside each
# DLL for Windows debuggers, and DWARF, for gdb; the DLL names its PDB by file name only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEK_MINGW_RUNTIME /usr/lib/gcc/i686-w64-mingw32/12-win32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(VEK_OBJDUMP i686-w64-mingw32-objdump)

set(CMAKE_C_FLAGS_INIT "-gcodeview -gdwarf")
# clang finds mingw-w64's C++ library only when told where: its GCC directory is named
# 12-win32, not by a version.
set(CMAKE_CXX_FLAGS_INIT "-gcodeview -gdwarf -isystem ${VEK_MINGW_RUNTIME}/include/c++ -isystem ${VEK_MINGW_RUNTIME}/include/c++/i686-w64-mingw32")
set(VEK_LLD_FLAGS "-fuse-ld=lld -L${VEK_MINGW_RUNTIME} -Wno-unused-command-line-argument -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB%")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VEK_LLD_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VEK_LLD_FLAGS}")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
