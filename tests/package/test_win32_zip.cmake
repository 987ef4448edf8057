# test_win32_zip.cmake - the Windows packages as a host developer gets them: both zips unpacked
# into a fresh directory, the zip's README and LICENSE once each with CRLF text files and every
# path the README names in the zip, the walk-through built from the zip alone and run, the
# DLLs stripped and paired with their DWARF debug information and their PDB files, the
# consumer built against the unpacked tree with mingw-w64 through find_package(vekpda) and a
# C89 host for the MSVC ABI linked by lld-link against the .lib files, both run there under
# Wine, the consumer reading a sample. With cmake -P:
#   -DPACKAGES=dir -DWORK=scratch -DSOURCE_DIR=tree -DOBJDUMP=tool -DCLANG=cc -DLLD_LINK=ld
#   -DLLVM_READOBJ=tool -DLLVM_PDBUTIL=tool
# Wine runs with the WINEPREFIX of the environment.
include(${SOURCE_DIR}/tests/install/consumers.cmake)

file(GLOB zips ${PACKAGES}/vekpda-*-win32.zip)
file(GLOB symbol_zips ${PACKAGES}/vekpda-*-win32-symbols.zip)
list(LENGTH zips zip_count)
list(LENGTH symbol_zips symbol_count)
if(NOT zip_count EQUAL 1 OR NOT symbol_count EQUAL 1)
  message(FATAL_ERROR "expected one win32 zip and one symbols zip in ${PACKAGES}: ${zips} ${symbol_zips}")
endif()
get_filename_component(name ${zips} NAME)
string(REGEX REPLACE "\\.zip$" "" name "${name}")
string(REGEX REPLACE "^vekpda-([0-9]+\\.[0-9]+).*$" "\\1" version_major_minor "${name}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
foreach(zip ${zips} ${symbol_zips})
  step("unpack ${zip}" ${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zip})
endforeach()
set(tree ${WORK}/unpacked/${name})

set(libraries VEKPDA deroridu veklocn vekramn)
set(expected README.md LICENSE share/doc/vekpda/hosts.md lib/cmake/vekpda/vekpdaConfig.cmake
  share/vekpda/samples/chart-g4-300dpi.pda examples/read_page.c examples/CMakeLists.txt)
foreach(header vekpda deroridu vektypes veklocn vekramn vekstatus)
  list(APPEND expected include/vekpda/${header}.h)
endforeach()
foreach(library IN LISTS libraries)
  list(APPEND expected bin/${library}.dll bin/${library}.dll.debug bin/${library}.pdb lib/${library}.lib
    lib/${library}.def lib/lib${library}.dll.a lib/pkgconfig/${library}.pc)
endforeach()
string(REPLACE "lib/pkgconfig/VEKPDA.pc" "lib/pkgconfig/vekpda.pc" expected "${expected}")
foreach(file IN LISTS expected)
  if(NOT EXISTS ${tree}/${file})
    message(FATAL_ERROR "not in the zips: ${file}")
  endif()
endforeach()
file(READ ${SOURCE_DIR}/LICENSE licence)
file(READ ${tree}/LICENSE shipped)
string(REPLACE "\r\n" "\n" shipped "${shipped}")
if(NOT licence STREQUAL shipped)
  message(FATAL_ERROR "the shipped LICENSE differs from the project's")
endif()
step("the zip's documents" /usr/bin/python3 ${SOURCE_DIR}/tests/package/check_zip_docs.py ${tree})
message(STATUS "${step_output}")

# The walk-through, from the zip alone unpacked into an empty directory: with mingw-w64 by the
# README's own command line, with CMake as on a Windows machine (no project file), and for the
# MSVC ABI as the README's cl line does it (clang and lld-link; msvcrt.dll stands in for the
# MSVC runtime, which is not at hand here). Each runs under Wine beside the four DLLs.
set(alone ${WORK}/walkthrough)
file(MAKE_DIRECTORY ${alone})
step("unpack ${zips} alone" ${CMAKE_COMMAND} -E chdir ${alone} ${CMAKE_COMMAND} -E tar xf ${zips})
set(alone ${alone}/${name})
file(STRINGS ${alone}/README.md mingw_line REGEX "^    i686-w64-mingw32-gcc ")
if(NOT mingw_line)
  message(FATAL_ERROR "README.md has no mingw-w64 command line")
endif()
string(STRIP "${mingw_line}" mingw_line)
separate_arguments(mingw_command UNIX_COMMAND "${mingw_line}")
step("the README's mingw-w64 command" ${CMAKE_COMMAND} -E chdir ${alone} ${mingw_command})
step("configure the walk-through" ${CMAKE_COMMAND} -S ${alone}/examples -B ${WORK}/walk-cmake
  -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc
  -Dvekpda_DIR=${alone}/lib/cmake/vekpda)
step("build the walk-through" ${CMAKE_COMMAND} --build ${WORK}/walk-cmake)
set(mingw_tools /usr/i686-w64-mingw32/lib)
step("compile the walk-through for the MSVC ABI" ${CLANG} --target=i686-pc-windows-msvc
  -D__USE_MINGW_ANSI_STDIO=0 -isystem /usr/i686-w64-mingw32/include -I${alone}/include/vekpda
  -c ${alone}/examples/read_page.c -o ${WORK}/read_page.obj)
step("compile the start-up" ${CLANG} --target=i686-pc-windows-msvc
  -c ${SOURCE_DIR}/tests/package/msvc_crt_start.c -o ${WORK}/msvc_crt_start.obj)
step("link the walk-through for the MSVC ABI" ${LLD_LINK} /nologo /nodefaultlib /safeseh:no
  /entry:mainCRTStartup /subsystem:console ${WORK}/read_page.obj ${WORK}/msvc_crt_start.obj
  ${alone}/lib/VEKPDA.lib ${alone}/lib/deroridu.lib ${mingw_tools}/libmsvcrt.a
  ${mingw_tools}/libkernel32.a /out:${WORK}/read_page_msvc.exe)
file(GLOB dlls ${alone}/bin/*.dll)
foreach(build mingw cmake msvc)
  set(run ${WORK}/walk-run-${build})
  file(MAKE_DIRECTORY ${run})
  file(COPY ${dlls} DESTINATION ${run})
  if(build STREQUAL "mingw")
    file(COPY_FILE ${alone}/read_page.exe ${run}/read_page.exe)
  elseif(build STREQUAL "cmake")
    file(COPY_FILE ${WORK}/walk-cmake/read_page.exe ${run}/read_page.exe)
  else()
    file(COPY_FILE ${WORK}/read_page_msvc.exe ${run}/read_page.exe)
  endif()
  execute_process(COMMAND wine read_page.exe ${alone}/share/vekpda/samples/chart-g4-300dpi.pda
    WORKING_DIRECTORY ${run} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT out MATCHES "1800 x 1200, compression 4.*: 29858 bytes of page data")
    message(FATAL_ERROR "the ${build} walk-through failed under Wine (${result}):\n${out}\n${err}")
  endif()
endforeach()
message(STATUS "the walk-through: built from the zip alone with mingw-w64, CMake and for the MSVC ABI, run under Wine")

file(GLOB shipped ${tree}/bin/*.dll)
step("the shipped DLLs' headers" /usr/bin/python3 ${SOURCE_DIR}/tests/product/check_images.py
  ${OBJDUMP} ${version_major_minor} ${shipped})
message(STATUS "${step_output}")

step("debug links" /usr/bin/python3 ${SOURCE_DIR}/tests/package/check_debug_links.py ${OBJDUMP}
  ${tree}/bin)
message(STATUS "${step_output}")
step("PDB files" /usr/bin/python3 ${SOURCE_DIR}/tests/package/check_pdbs.py ${LLVM_READOBJ}
  ${LLVM_PDBUTIL} ${tree}/bin)
message(STATUS "${step_output}")

# The consumer, built with mingw-w64 against the unpacked tree and run beside the DLLs. The
# toolchain searches only its own root, so the package is named by its directory.
step("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
  -B ${WORK}/consumer -G Ninja -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-i686.cmake
  -Dvekpda_DIR=${tree}/lib/cmake/vekpda)
step("build the consumer" ${CMAKE_COMMAND} --build ${WORK}/consumer)
file(COPY ${WORK}/consumer/consumer.exe DESTINATION ${tree}/bin)
execute_process(COMMAND wine consumer.exe written.pda ../share/vekpda/samples/chart-g4-300dpi.pda
  WORKING_DIRECTORY ${tree}/bin RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer failed under Wine (${result}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

# A host of another toolchain, linked against the shipped .lib files.
set(libs "")
set(defs "")
foreach(library IN LISTS libraries)
  list(APPEND libs ${tree}/lib/${library}.lib)
  list(APPEND defs ${tree}/lib/${library}.def)
endforeach()
step("compile the MSVC-ABI host" ${CLANG} --target=i686-pc-windows-msvc -ffreestanding -std=c89
  -pedantic -Wall -Wextra -Werror -I${tree}/include/vekpda -c
  ${SOURCE_DIR}/tests/product/msvc_caller.c -o ${WORK}/msvc_caller.obj)
step("link the MSVC-ABI host" ${LLD_LINK} /nologo /nodefaultlib /entry:mainCRTStartup
  /subsystem:console ${WORK}/msvc_caller.obj ${libs} /out:${tree}/bin/msvc_caller.exe)
step("imports of the MSVC-ABI host" /usr/bin/python3
  ${SOURCE_DIR}/tests/product/check_msvc_caller.py ${OBJDUMP} ${tree}/bin/msvc_caller.exe ${defs})
execute_process(COMMAND wine msvc_caller.exe WORKING_DIRECTORY ${tree}/bin RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the MSVC-ABI host failed under Wine at step ${result}")
endif()
message(STATUS "${name}: unpacked, built against and run under Wine")
