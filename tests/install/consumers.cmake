# consumers.cmake - what the installed-tree and package tests share: a step that must succeed,
# and the consumer built against an installed VEKPDA through find_package(vekpda) and through
# pkg-config, each run. Included by cmake -P scripts.

# step(WHAT command...): runs the command; its standard output in step_output.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# vek_run_consumers(PREFIX prefix LIBDIR dir WORK dir CONSUMER dir GENERATOR g C_COMPILER cc
#                   [C_FLAGS f] [LINK_FLAGS f] [SAMPLE file] [RUN_ENV var=value...])
# Builds the consumer in CONSUMER against PREFIX both ways and runs each on a file of its own in
# WORK (and on SAMPLE), with RUN_ENV in its environment.
function(vek_run_consumers)
  cmake_parse_arguments(C "" "PREFIX;LIBDIR;WORK;CONSUMER;GENERATOR;C_COMPILER;C_FLAGS;LINK_FLAGS;SAMPLE"
    "RUN_ENV" ${ARGN})
  separate_arguments(c_flags UNIX_COMMAND "${C_C_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${C_LINK_FLAGS}")
  set(run ${CMAKE_COMMAND} -E env ${C_RUN_ENV})

  # find_package(vekpda)
  step("configure the CMake consumer" ${CMAKE_COMMAND} -S ${C_CONSUMER} -B ${C_WORK}/cmake
    -G ${C_GENERATOR} -DCMAKE_PREFIX_PATH=${C_PREFIX} -DCMAKE_C_COMPILER=${C_C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_LINK_FLAGS}")
  step("build the CMake consumer" ${CMAKE_COMMAND} --build ${C_WORK}/cmake)
  step("run the CMake consumer" ${run} ${C_WORK}/cmake/consumer ${C_WORK}/cmake.pda ${C_SAMPLE})
  message(STATUS "${step_output}")

  # pkg-config: flags from the installed files, the library directory as the run path.
  set(ENV{PKG_CONFIG_PATH} ${C_LIBDIR}/pkgconfig)
  step("pkg-config" pkg-config --cflags --libs vekpda vekramn)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  step("pkg-config libdir" pkg-config --variable=libdir vekpda)
  string(STRIP "${step_output}" libdir)
  step("build the pkg-config consumer" ${C_C_COMPILER} ${c_flags} ${C_CONSUMER}/consumer.c
    ${pc_flags} ${link_flags} -Wl,-rpath,${libdir} -o ${C_WORK}/consumer-pc)
  step("run the pkg-config consumer" ${run} ${C_WORK}/consumer-pc ${C_WORK}/pkg-config.pda
    ${C_SAMPLE})
endfunction()
