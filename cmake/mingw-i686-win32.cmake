# The shipped DLLs: mingw-w64 with the win32 thread model, which needs no threads library and
# runs nothing of its own at thread start. Everything else as for the test build.
set(VEK_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
