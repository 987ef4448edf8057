# Installation: the headers, the driver and its companion libraries, pdatool, the samples, the
# licence and the host documents, and what lets consumers find them: a CMake package
# (find_package(vekpda) with an imported target per library, vekpda::vekpda, vekpda::deroridu,
# vekpda::veklocn, vekpda::vekramn) and a pkg-config file per library (vekpda.pc, ...). Both
# are relocatable: they find the prefix from where they lie.
#
# Every file belongs to one component, as the packages split them:
#   deroridu, veklocn, vekramn, vekpda
#                one shared library each under its soname (its DLL on Windows); vekpda also
#                the licence outside the Debian layout
#   development  headers, linker names, import libraries and .def files, the CMake package,
#                the pkg-config files, the host documents
#   tools        pdatool, whatever tools/ installs (its default component), the samples
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers live in a directory of their own: names such as vektypes.h are the project's.
set(VEK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vekpda)
set(VEK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekpda)
set(VEK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The libraries, with what each gives a consumer: name, description, the libraries a consumer
# of it links as well.
set(VEK_LIBRARIES deroridu veklocn vekramn vekpda)
set(VEK_LIBRARY_deroridu_SUMMARY "Stand-in host library of VEKPDA: typed tag lists")
set(VEK_LIBRARY_veklocn_SUMMARY "String library of VEKPDA: the driver's localised texts")
set(VEK_LIBRARY_vekramn_SUMMARY "Memory-stream library of VEKPDA: named in-memory files")
set(VEK_LIBRARY_vekpda_SUMMARY "File-format driver for one-page bi-level PDA documents")
set(VEK_LIBRARY_vekpda_REQUIRES deroridu)
# The host library's version is the host interface version the driver checks for.
set(VEK_LIBRARY_deroridu_VERSION 51.180)

set(headers vekpda.h deroridu.h vektypes.h veklocn.h vekramn.h vekstatus.h)
list(TRANSFORM headers PREPEND ${PROJECT_SOURCE_DIR}/include/)
install(FILES ${headers} DESTINATION ${VEK_INSTALL_INCLUDEDIR} COMPONENT development)

# Installed files carry the search path they are built with: rewriting it at install time
# would need room in the build tree's copy, which CMake pads with empty elements, and an empty
# element is the current directory. The driver finds the libraries it needs beside itself.
set_target_properties(${VEK_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
foreach(library IN LISTS VEK_LIBRARIES)
  install(TARGETS ${library}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${library}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${library} NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endforeach()
if(WIN32)
  # Hosts built with other toolchains link the .lib; the .def is the export list itself.
  foreach(library IN LISTS VEK_LIBRARIES)
    get_target_property(lib ${library} VEK_MSVC_IMPORT_LIBRARY)
    get_target_property(def ${library} VEK_EXPORT_LIST)
    get_target_property(name ${library} OUTPUT_NAME)
    install(FILES ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    install(FILES ${def} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME ${name}.def
      COMPONENT development)
  endforeach()
endif()

if(TARGET pdatool)
  # Installed, the libraries are in ../lib; in the build tree they share bin/ with it.
  set_target_properties(pdatool PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS pdatool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vekpda/samples
  COMPONENT tools FILES_MATCHING PATTERN "*.pda")

# The licence and the documents. A Debian package has a directory of its own under doc/ with
# the licence as its copyright file and the Debian changelog, and its lintian overrides;
# elsewhere they share doc/vekpda/.
vek_debian_package_names()
if(VEK_DEBIAN_PACKAGE)
  set(changelog_source ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
  set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_source})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
  execute_process(COMMAND gzip -9nc ${changelog_source} OUTPUT_FILE ${changelog}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${changelog_source} failed")
  endif()
  foreach(component IN LISTS VEK_DEB_COMPONENTS)
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEK_DEB_PACKAGE_${component}})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc} RENAME copyright
      COMPONENT ${component})
    install(FILES ${changelog} DESTINATION ${doc} COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME ${VEK_DEB_PACKAGE_${component}} COMPONENT ${component})
    set(VEK_DOCDIR_${component} ${doc})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT vekpda)
  foreach(component development tools)
    set(VEK_DOCDIR_${component} ${CMAKE_INSTALL_DOCDIR})
  endforeach()
endif()
# Debian keeps manuals compressed; whatever tools/ installed under man/ is, once installed.
if(VEK_DEBIAN_PACKAGE)
  install(CODE "
    file(GLOB_RECURSE manuals \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/*\")
    list(FILTER manuals EXCLUDE REGEX [[\\.gz$]])
    foreach(manual IN LISTS manuals)
      execute_process(COMMAND gzip -9nf \${manual} RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"gzip \${manual} failed\")
      endif()
    endforeach()" COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/hosts.md
  DESTINATION ${VEK_DOCDIR_development} COMPONENT development)
if(TARGET pdatool)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/pdatool.md DESTINATION ${VEK_DOCDIR_tools}
    COMPONENT tools)
endif()

# The CMake package: file names come from the targets, the prefix from the file's place.
file(RELATIVE_PATH VEK_CMAKEDIR_TO_PREFIX /${VEK_INSTALL_CMAKEDIR} /)
file(RELATIVE_PATH VEK_PKGCONFIGDIR_TO_PREFIX /${VEK_INSTALL_PKGCONFIGDIR} /)
set(VEK_CONFIG_TARGETS "")
foreach(library IN LISTS VEK_LIBRARIES)
  set(links "")
  foreach(required IN LISTS VEK_LIBRARY_${library}_REQUIRES)
    list(APPEND links vekpda::${required})
  endforeach()
  if(WIN32)
    # The DLL in bin/; the import library for the consumer's toolchain in lib/.
    get_target_property(name ${library} OUTPUT_NAME)
    set(location "\${_vekpda_prefix}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${library}>")
    set(import "IMPORTED_IMPLIB \"\${_vekpda_prefix}/${CMAKE_INSTALL_LIBDIR}/\${_vekpda_implib_${library}}\"")
    string(APPEND VEK_CONFIG_TARGETS
      "if(MSVC)\n  set(_vekpda_implib_${library} ${name}.lib)\n"
      "else()\n  set(_vekpda_implib_${library} $<TARGET_LINKER_FILE_NAME:${library}>)\nendif()\n")
  else()
    set(location "\${_vekpda_prefix}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>")
    set(import "IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${library}>\"")
  endif()
  string(APPEND VEK_CONFIG_TARGETS
    "if(NOT TARGET vekpda::${library})\n"
    "  add_library(vekpda::${library} SHARED IMPORTED)\n"
    "  set_target_properties(vekpda::${library} PROPERTIES\n"
    "    IMPORTED_LOCATION \"${location}\"\n"
    "    ${import}\n"
    "    INTERFACE_INCLUDE_DIRECTORIES \"\${_vekpda_prefix}/${VEK_INSTALL_INCLUDEDIR}\"\n"
    "    INTERFACE_LINK_LIBRARIES \"${links}\")\n"
    "endif()\n")
  if(WIN32)
    string(APPEND VEK_CONFIG_TARGETS "unset(_vekpda_implib_${library})\n")
  endif()
endforeach()
set(config_in ${PROJECT_BINARY_DIR}/cmake/vekpdaConfig.cmake.in)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekpdaConfig.cmake.in ${config_in} @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cmake/vekpdaConfig.cmake INPUT ${config_in})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vekpdaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vekpdaConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/vekpdaConfigVersion.cmake DESTINATION ${VEK_INSTALL_CMAKEDIR}
  COMPONENT development)

# A pkg-config file per library, named as the library. The Debian packages' files name their
# fixed prefix and leave out -L for the system's library directory, which the linker searches
# anyway; elsewhere the prefix is found from where the file lies.
if(VEK_DEBIAN_PACKAGE)
  set(VEK_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  set(VEK_PC_PREFIX "\${pcfiledir}/${VEK_PKGCONFIGDIR_TO_PREFIX}")
endif()
set(VEK_PC_LIBDIR_FLAG "-L\${libdir} ")
if(VEK_DEBIAN_PACKAGE AND "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}" IN_LIST
   CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  set(VEK_PC_LIBDIR_FLAG "")
endif()
foreach(library IN LISTS VEK_LIBRARIES)
  set(VEK_PC_NAME ${library})
  set(VEK_PC_VERSION ${PROJECT_VERSION})
  if(DEFINED VEK_LIBRARY_${library}_VERSION)
    set(VEK_PC_VERSION ${VEK_LIBRARY_${library}_VERSION})
  endif()
  set(VEK_PC_SUMMARY ${VEK_LIBRARY_${library}_SUMMARY})
  list(JOIN VEK_LIBRARY_${library}_REQUIRES " " VEK_PC_REQUIRES)
  get_target_property(VEK_PC_LINK_NAME ${library} OUTPUT_NAME)
  if(NOT VEK_PC_LINK_NAME)
    set(VEK_PC_LINK_NAME ${library})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
    ${PROJECT_BINARY_DIR}/cmake/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${library}.pc DESTINATION ${VEK_INSTALL_PKGCONFIGDIR}
    COMPONENT development)
endforeach()
