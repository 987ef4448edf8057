# run_consumers.cmake - installs the build tree into a fresh prefix and uses it as consumers do:
# the consumer built through find_package(vekpda) and through pkg-config, each run, and the
# installed pdatool run on an installed sample. Run with cmake -P; see CMakeLists.txt here.
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/vekpda/vekpda.h include/vekpda/deroridu.h include/vekpda/vektypes.h
        include/vekpda/vekramn.h include/vekpda/vekstatus.h lib/cmake/vekpda/vekpdaConfig.cmake
        lib/pkgconfig/vekpda.pc lib/pkgconfig/vekramn.pc lib/pkgconfig/deroridu.pc
        lib/pkgconfig/veklocn.pc bin/pdatool share/vekpda/samples/chart-g4-300dpi.pda
        share/doc/vekpda/LICENSE)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

vek_run_consumers(PREFIX ${prefix} LIBDIR ${prefix}/lib WORK ${WORK} CONSUMER ${CONSUMER}
  GENERATOR ${GENERATOR} C_COMPILER ${C_COMPILER} C_FLAGS "${C_FLAGS}" LINK_FLAGS "${LINK_FLAGS}"
  SAMPLE ${prefix}/share/vekpda/samples/chart-g4-300dpi.pda)

# The installed tool, on what the consumers wrote and on an installed sample.
step("installed pdatool" ${prefix}/bin/pdatool verify ${WORK}/cmake.pda ${WORK}/pkg-config.pda
  ${prefix}/share/vekpda/samples/chart-g4-300dpi.pda)
message(STATUS "${step_output}")
