# VekPackageDebian.cmake - the Debian packages from a configured and built tree of
# VEK_DEBIAN_PACKAGE (VekPackaging.cmake names them), with cmake -P:
#   -DBUILD_DIR=tree -DWORK=scratch -DOUT=dir
# Each install component is staged as WORK/debian/<package>/, as a Debian package build lays
# them out, and becomes OUT/<package>_<version>_<arch>.deb:
#   - every ELF file stripped as Debian strips them, its debug information moved into
#     <package>-dbgsym under usr/lib/debug/.build-id/, where debuggers look it up;
#   - a library package gets a shlibs file (">=" the upstream version), a symbols file checked
#     against the library's exports (packaging/debian/<package>.symbols, dpkg-gensymbols fails
#     on any difference) and the ldconfig trigger;
#   - Depends come from the binaries (dpkg-shlibdeps, which finds the packages' own libraries
#     through their staged shlibs and symbols files) and from the table.
# Version, maintainer and file dates come from packaging/debian/changelog.
cmake_policy(VERSION 3.25)
foreach(required BUILD_DIR WORK OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "VekPackageDebian.cmake needs -D${required}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(debian_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian)
get_filename_component(debian_dir ${debian_dir} ABSOLUTE)
set(changelog ${debian_dir}/changelog)
foreach(field Version Maintainer Timestamp)
  run("dpkg-parsechangelog ${field}" dpkg-parsechangelog -l ${changelog} -S ${field})
  set(changelog_${field} "${run_output}")
endforeach()
set(VEK_DEB_FULL_VERSION ${changelog_Version})
include(${BUILD_DIR}/debian/packages.cmake)
if(NOT VEK_DEB_FULL_VERSION MATCHES "^${VEK_DEB_VERSION}-[0-9]+$")
  message(FATAL_ERROR "${changelog}: its latest entry is ${VEK_DEB_FULL_VERSION}, not a "
    "Debian revision of ${VEK_DEB_VERSION}: add an entry for this version")
endif()
# Every file date in the packages is the changelog's, unless the caller fixed one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${changelog_Timestamp})
endif()
run("dpkg architecture" dpkg --print-architecture)
set(arch ${run_output})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/debian ${OUT})
# dpkg-shlibdeps reads the control file of the source being built.
file(WRITE ${WORK}/debian/control "Source: ${VEK_DEB_SOURCE}\n\n")
foreach(component IN LISTS VEK_DEB_COMPONENTS)
  set(package ${VEK_DEB_PACKAGE_${component}})
  file(MAKE_DIRECTORY ${WORK}/debian/${package}/DEBIAN)
  set(ENV{DESTDIR} ${WORK}/debian/${package})
  run("install ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component})
endforeach()
unset(ENV{DESTDIR})

# elf_files(VAR ROOT): the ELF files under ROOT, relative to it (links left out).
function(elf_files var root)
  file(GLOB_RECURSE files RELATIVE ${root} LIST_DIRECTORIES false ${root}/*)
  set(elves "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${root}/${file} AND NOT file MATCHES "^DEBIAN/")
      file(READ ${root}/${file} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        list(APPEND elves ${file})
      endif()
    endif()
  endforeach()
  set(${var} ${elves} PARENT_SCOPE)
endfunction()

# Debian's modes, whatever the umask of the build: directories and programs 0755, the rest
# (shared libraries too) 0644.
function(normalise_modes root)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK ${entry})
      continue()
    elseif(IS_DIRECTORY ${entry} OR entry MATCHES "/usr/bin/[^/]+$")
      file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endfunction()

# The library packages' own files first: the others' Depends are computed from them.
foreach(component IN LISTS VEK_DEB_COMPONENTS)
  if(NOT VEK_DEB_KIND_${component} STREQUAL "library")
    continue()
  endif()
  set(package ${VEK_DEB_PACKAGE_${component}})
  set(root ${WORK}/debian/${package})
  elf_files(libraries ${root})
  set(shlibs "")
  foreach(library IN LISTS libraries)
    run("soname of ${library}" readelf -d ${root}/${library})
    if(NOT run_output MATCHES "Library soname: \\[(lib[^]]+)\\.so\\.([^]]+)\\]")
      message(FATAL_ERROR "${package}: ${library} has no soname of the form libNAME.so.N")
    endif()
    string(APPEND shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${VEK_DEB_VERSION})\n")
    run("symbols of ${package}" dpkg-gensymbols -p${package} -P${root} -v${VEK_DEB_FULL_VERSION}
      -c4 -I${debian_dir}/${package}.symbols -O${root}/DEBIAN/symbols -e${root}/${library})
  endforeach()
  file(WRITE ${root}/DEBIAN/shlibs "${shlibs}")
  # ldconfig runs once after all packages of a run are unpacked, not from a script of ours.
  file(WRITE ${root}/DEBIAN/triggers "activate-noawait ldconfig\n")
endforeach()

set(built "")
foreach(component IN LISTS VEK_DEB_COMPONENTS)
  set(package ${VEK_DEB_PACKAGE_${component}})
  set(root ${WORK}/debian/${package})
  set(debug_root ${WORK}/debian/${package}-dbgsym)
  elf_files(elves ${root})

  # Dependencies of the binaries, on the packages' own libraries through their staged files.
  set(depends "")
  if(elves)
    list(TRANSFORM elves PREPEND -e${root}/ OUTPUT_VARIABLE executables)
    execute_process(COMMAND dpkg-shlibdeps -O -x${package} ${executables}
      WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0 OR err MATCHES "warning")
      message(FATAL_ERROR "dpkg-shlibdeps for ${package} (${result}):\n${out}\n${err}")
    endif()
    if(out MATCHES "shlibs:Depends=([^\n]*)")
      set(depends "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(DEFINED VEK_DEB_DEPENDS_${component})
    if(depends)
      set(depends "${VEK_DEB_DEPENDS_${component}}, ${depends}")
    else()
      set(depends "${VEK_DEB_DEPENDS_${component}}")
    endif()
  endif()

  # Stripped as dh_strip does; the debug information, found by build ID, goes to -dbgsym.
  set(build_ids "")
  foreach(elf IN LISTS elves)
    run("build ID of ${elf}" readelf -n ${root}/${elf})
    if(NOT run_output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "${package}: ${elf} has no build ID")
    endif()
    list(APPEND build_ids ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
    set(debug_dir ${debug_root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1})
    set(debug_file ${debug_dir}/${CMAKE_MATCH_2}.debug)
    file(MAKE_DIRECTORY ${debug_dir})
    run("debug information of ${elf}" objcopy --only-keep-debug --compress-debug-sections
      ${root}/${elf} ${debug_file})
    set(strip_options --remove-section=.comment --remove-section=.note)
    if(elf MATCHES "\\.so(\\.|$)")
      list(APPEND strip_options --strip-unneeded)
    endif()
    run("strip ${elf}" strip ${strip_options} ${root}/${elf})
    run("debug link of ${elf}" objcopy --add-gnu-debuglink=${debug_file} ${root}/${elf})
  endforeach()

  set(fields "Package: ${package}\nSource: ${VEK_DEB_SOURCE}\nVersion: ${VEK_DEB_FULL_VERSION}\n")
  string(APPEND fields "Architecture: ${arch}\nMaintainer: ${changelog_Maintainer}\n")
  run("size of ${package}" du -sk --apparent-size --exclude=DEBIAN ${root})
  string(REGEX MATCH "^[0-9]+" size "${run_output}")
  string(APPEND fields "Installed-Size: ${size}\n")
  if(depends)
    string(APPEND fields "Depends: ${depends}\n")
  endif()
  if(DEFINED VEK_DEB_RECOMMENDS_${component})
    string(APPEND fields "Recommends: ${VEK_DEB_RECOMMENDS_${component}}\n")
  endif()
  string(APPEND fields "Section: ${VEK_DEB_SECTION_${component}}\nPriority: optional\n"
    "Multi-Arch: ${VEK_DEB_MULTIARCH_${component}}\n"
    "Description: ${VEK_DEB_DESCRIPTION_${component}}\n")
  set(packages ${package})
  set(fields_${package} "${fields}")

  if(build_ids)
    set(debug_package ${package}-dbgsym)
    # As Debian's own: the documents are the package's.
    file(MAKE_DIRECTORY ${debug_root}/usr/share/doc)
    file(CREATE_LINK ${package} ${debug_root}/usr/share/doc/${debug_package} SYMBOLIC)
    run("size of ${debug_package}" du -sk --apparent-size ${debug_root})
    string(REGEX MATCH "^[0-9]+" size "${run_output}")
    list(JOIN build_ids " " build_ids)
    set(fields "Package: ${debug_package}\nSource: ${VEK_DEB_SOURCE}\n")
    string(APPEND fields "Version: ${VEK_DEB_FULL_VERSION}\nAuto-Built-Package: debug-symbols\n"
      "Architecture: ${arch}\nMaintainer: ${changelog_Maintainer}\nInstalled-Size: ${size}\n"
      "Depends: ${package} (= ${VEK_DEB_FULL_VERSION})\nSection: debug\nPriority: optional\n")
    if(VEK_DEB_MULTIARCH_${component} STREQUAL "same")
      string(APPEND fields "Multi-Arch: same\n")
    endif()
    string(APPEND fields "Description: debug symbols for ${package}\nBuild-Ids: ${build_ids}\n")
    list(APPEND packages ${debug_package})
    set(fields_${debug_package} "${fields}")
  endif()

  foreach(name IN LISTS packages)
    set(stage ${WORK}/debian/${name})
    file(MAKE_DIRECTORY ${stage}/DEBIAN)
    file(WRITE ${stage}/DEBIAN/control "${fields_${name}}")
    normalise_modes(${stage})
    file(GLOB_RECURSE files RELATIVE ${stage} LIST_DIRECTORIES false ${stage}/*)
    list(FILTER files EXCLUDE REGEX "^DEBIAN/")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${stage}/${file})
        file(MD5 ${stage}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${stage}/DEBIAN/md5sums "${sums}")
    set(deb ${OUT}/${name}_${VEK_DEB_FULL_VERSION}_${arch}.deb)
    run("build ${name}" dpkg-deb --root-owner-group -Zxz --build ${stage} ${deb})
    list(APPEND built ${name})
  endforeach()
endforeach()
message(STATUS "Debian packages in ${OUT}: ${built}")
