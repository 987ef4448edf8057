# test_deb.cmake - the Debian packages as a Debian user gets them: each unpacked into a scratch
# root (dpkg -x); together they hold exactly what the package build installs; their
# dependencies come from the binaries; the libraries carry their sonames with the links beside
# them and no search path; each package has its copyright; the consumer builds against the root
# through find_package(vekpda) and pkg-config and runs, as does the packaged pdatool. With
# cmake -P: -DPACKAGES=dir -DWORK=scratch -DSOURCE_DIR=tree -DBUILD_DIR=package-build
#   -DC_COMPILER=cc -DGENERATOR=g
include(${SOURCE_DIR}/tests/install/consumers.cmake)

file(READ ${SOURCE_DIR}/LICENSE licence)
file(STRINGS ${BUILD_DIR}/CMakeCache.txt version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")
file(STRINGS ${BUILD_DIR}/CMakeCache.txt libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
string(REGEX REPLACE "^[^=]*=" "" libdir "${libdir}")

set(root ${WORK}/root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${root})

# package name -> what its Depends must name (besides what the binaries bring).
set(packages libvekpda1 libvekpda-dev pdatool)
set(depends_libvekpda1 "libc6" "libstdc\\+\\+6")
set(depends_libvekpda-dev "libvekpda1 \\(= ${version}-[0-9]+\\)")
set(depends_pdatool "libvekpda1 \\(= ${version}-[0-9]+\\)" "libtiff" "libpng" "libc6")
foreach(package IN LISTS packages)
  file(GLOB deb ${PACKAGES}/${package}_${version}-*_amd64.deb)
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${package} package for ${version} in ${PACKAGES}: ${deb}")
  endif()
  step("fields of ${package}" dpkg-deb -f ${deb} Depends)
  foreach(dependency IN LISTS depends_${package})
    if(NOT step_output MATCHES "(^|, )${dependency}")
      message(FATAL_ERROR "${package} does not depend on ${dependency}: ${step_output}")
    endif()
  endforeach()
  step("unpack ${package}" dpkg -x ${deb} ${root})
  file(READ ${root}/usr/share/doc/${package}/copyright copyright)
  if(NOT copyright STREQUAL licence)
    message(FATAL_ERROR "${package}: its copyright file is not the licence")
  endif()
endforeach()

# Together the packages hold what the build installs, file for file.
set(ENV{DESTDIR} ${WORK}/installed)
step("install the package build" ${CMAKE_COMMAND} --install ${BUILD_DIR})
unset(ENV{DESTDIR})
file(GLOB_RECURSE installed RELATIVE ${WORK}/installed LIST_DIRECTORIES false ${WORK}/installed/*)
file(GLOB_RECURSE packaged RELATIVE ${root} LIST_DIRECTORIES false ${root}/*)
list(SORT installed)
list(SORT packaged)
if(NOT installed STREQUAL packaged)
  set(missing ${installed})
  list(REMOVE_ITEM missing ${packaged})
  set(extra ${packaged})
  list(REMOVE_ITEM extra ${installed})
  message(FATAL_ERROR "the packages differ from the install: missing ${missing}; extra ${extra}")
endif()

# Each library under its soname, the link of that name beside it; no search path anywhere.
set(lib ${root}/usr/${libdir})
file(GLOB libraries RELATIVE ${lib} ${lib}/lib*.so.*.*)
list(LENGTH libraries count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "expected four libraries in ${lib}: ${libraries}")
endif()
foreach(library IN LISTS libraries ITEMS ../../bin/pdatool)
  step("dynamic section of ${library}" readelf -d ${lib}/${library})
  if(step_output MATCHES "\\((RPATH|RUNPATH)\\)")
    message(FATAL_ERROR "${library} carries a search path")
  endif()
  if(library MATCHES "^lib")
    if(NOT step_output MATCHES "Library soname: \\[([^]]+)\\]")
      message(FATAL_ERROR "${library} has no soname")
    endif()
    set(soname ${CMAKE_MATCH_1})
    file(READ_SYMLINK ${lib}/${soname} target)
    if(NOT target STREQUAL library)
      message(FATAL_ERROR "${soname} does not name ${library}")
    endif()
    string(REGEX REPLACE "\\.so\\..*$" ".so" linker_name ${library})
    if(NOT IS_SYMLINK ${lib}/${linker_name})
      message(FATAL_ERROR "no linker name ${linker_name}")
    endif()
  endif()
endforeach()

# The root stands in for the system's directories: its libraries are found as the system's.
set(sample ${root}/usr/share/vekpda/samples/chart-g4-300dpi.pda)
vek_run_consumers(PREFIX ${root}/usr LIBDIR ${lib} WORK ${WORK} CONSUMER
  ${SOURCE_DIR}/tests/install/consumer GENERATOR ${GENERATOR} C_COMPILER ${C_COMPILER}
  SAMPLE ${sample} RUN_ENV LD_LIBRARY_PATH=${lib})
step("packaged pdatool" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib} ${root}/usr/bin/pdatool
  verify ${WORK}/cmake.pda ${sample})
message(STATUS "${step_output}")
message(STATUS "${packages}: unpacked, built against and run")
