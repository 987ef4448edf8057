# run_consumers.cmake - installs the build tree into a fresh prefix and uses it as consumers do:
# the consumer built through find_package(vekpda) and through pkg-config, each run, and the
# installed pdatool run on an installed sample. Run with cmake -P; see CMakeLists.txt here.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/vekpda/vekpda.h include/vekpda/deroridu.h include/vekpda/vektypes.h
        lib/cmake/vekpda/vekpdaConfig.cmake lib/pkgconfig/vekpda.pc bin/pdatool
        share/vekpda/samples/chart-g4-300dpi.pda)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")

# find_package(vekpda)
step("configure the CMake consumer" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
step("build the CMake consumer" ${CMAKE_COMMAND} --build ${WORK}/cmake)
step("run the CMake consumer" ${WORK}/cmake/consumer ${WORK}/cmake.pda)

# pkg-config: flags from the installed vekpda.pc, the library directory as the run path.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
step("pkg-config" pkg-config --cflags --libs vekpda)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
step("pkg-config libdir" pkg-config --variable=libdir vekpda)
string(STRIP "${step_output}" libdir)
step("build the pkg-config consumer" ${C_COMPILER} ${c_flags} ${CONSUMER}/consumer.c ${pc_flags}
  ${link_flags} -Wl,-rpath,${libdir} -o ${WORK}/consumer-pc)
step("run the pkg-config consumer" ${WORK}/consumer-pc ${WORK}/pkg-config.pda)

# The installed tool, on what the consumers wrote and on an installed sample.
step("installed pdatool" ${prefix}/bin/pdatool verify ${WORK}/cmake.pda ${WORK}/pkg-config.pda
  ${prefix}/share/vekpda/samples/chart-g4-300dpi.pda)
message(STATUS "${step_output}")
