# VekPackageWin32.cmake - the Windows packages from a configured and built win32 tree, with
# cmake -P: -DBUILD_DIR=tree -DWORK=scratch -DOUT=dir -DOBJCOPY=i686-w64-mingw32-objcopy.
#   OUT/vekpda-<version>-win32.zip          the installed tree (DLLs, headers, import libraries
#                                           and .def files, CMake and pkg-config files, samples,
#                                           the host guide) with the walk-through host in
#                                           examples/, and README.md for Windows host developers
#                                           and LICENSE at its top, once each; text files with
#                                           CRLF line ends; the DLLs stripped, each with a debug
#                                           link
#   OUT/vekpda-<version>-win32-symbols.zip  bin/<dll>.debug (DWARF, for gdb) and bin/<name>.pdb
#                                           (CodeView, for Windows debuggers and symbol servers)
#                                           for each DLL: unpacked over the first, every DLL
#                                           finds its debug information beside itself, by debug
#                                           link and by the PDB name, GUID and age of its
#                                           CodeView debug directory
foreach(required BUILD_DIR WORK OUT OBJCOPY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "VekPackageWin32.cmake needs -D${required}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${err}")
  endif()
endfunction()

file(STRINGS ${BUILD_DIR}/CMakeCache.txt version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")
set(name vekpda-${version}-win32)
set(tree ${WORK}/${name})
set(symbols ${WORK}/symbols/${name})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${symbols}/bin ${OUT})

get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${tree})
# The developers' README describes the source tree: the zip has one of its own, and the licence
# once, at the top.
file(REMOVE ${tree}/share/doc/vekpda/README.md)
file(RENAME ${tree}/share/doc/vekpda/LICENSE ${tree}/LICENSE)
file(COPY_FILE ${source}/packaging/windows/README.md ${tree}/README.md)
file(COPY ${source}/examples/read_page.c ${source}/examples/CMakeLists.txt
  DESTINATION ${tree}/examples)

# Windows editors and tools expect CRLF line ends in text files.
file(GLOB_RECURSE texts ${tree}/*.md ${tree}/*.h ${tree}/*.c ${tree}/*.def ${tree}/*.cmake
  ${tree}/*.pc ${tree}/*.txt)
foreach(text IN LISTS texts ITEMS ${tree}/LICENSE)
  file(READ ${text} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${text} "${content}")
endforeach()

# The debug information goes beside, the DLL keeps a link to it by name and checksum. objcopy
# writes the time of day into the header it rewrites unless told a time: the DLLs are linked
# with time stamps 0, and keep them.
set(ENV{SOURCE_DATE_EPOCH} 0)
file(GLOB dlls RELATIVE ${tree}/bin ${tree}/bin/*.dll)
if(NOT dlls)
  message(FATAL_ERROR "no DLL installed in ${tree}/bin")
endif()
foreach(dll IN LISTS dlls)
  run("debug information of ${dll}" ${OBJCOPY} --only-keep-debug ${tree}/bin/${dll}
    ${symbols}/bin/${dll}.debug)
  string(REGEX REPLACE "\\.dll$" ".pdb" pdb ${dll})
  if(NOT EXISTS ${BUILD_DIR}/bin/${pdb})
    message(FATAL_ERROR "no ${pdb} beside ${dll} in ${BUILD_DIR}/bin")
  endif()
  file(COPY_FILE ${BUILD_DIR}/bin/${pdb} ${symbols}/bin/${pdb})
  run("strip ${dll}" ${OBJCOPY} --strip-all ${tree}/bin/${dll})
  execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${dll}.debug ${tree}/bin/${dll}
    WORKING_DIRECTORY ${symbols}/bin RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "debug link of ${dll} failed (${result}): ${err}")
  endif()
endforeach()

unset(ENV{SOURCE_DATE_EPOCH})

foreach(zip ${name} ${name}-symbols)
  file(REMOVE ${OUT}/${zip}.zip)
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${name}.zip --format=zip ${name}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${name}-symbols.zip --format=zip ${name}
  WORKING_DIRECTORY ${WORK}/symbols RESULT_VARIABLE result2)
if(NOT result EQUAL 0 OR NOT result2 EQUAL 0)
  message(FATAL_ERROR "zip failed")
endif()
message(STATUS "${OUT}/${name}.zip, ${OUT}/${name}-symbols.zip")
