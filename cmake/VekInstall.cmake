# Installation: the headers, the driver and the companion libraries it loads, pdatool, the
# samples, and what lets consumers find them: a CMake package (find_package(vekpda) with the
# imported targets vekpda::vekpda and vekpda::deroridu) and the pkg-config file vekpda.pc.
# Both are relocatable: they find the prefix from where they lie.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers live in a directory of their own: names such as vektypes.h are the project's.
set(VEK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vekpda)
set(VEK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekpda)
set(VEK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(headers vekpda.h deroridu.h vektypes.h)
foreach(companion veklocn vekramn)
  if(TARGET ${companion})
    list(APPEND headers ${companion}.h)
  endif()
endforeach()
list(TRANSFORM headers PREPEND ${PROJECT_SOURCE_DIR}/include/)
install(FILES ${headers} DESTINATION ${VEK_INSTALL_INCLUDEDIR})

# The driver finds the host library and the companions it loads beside itself.
set(libraries vekpda deroridu)
foreach(companion veklocn vekramn)
  if(TARGET ${companion})
    list(APPEND libraries ${companion})
  endif()
endforeach()
# Installed files carry the search path they are built with: rewriting it at install time
# would need room in the build tree's copy, which CMake pads with empty elements, and an empty
# element is the current directory.
set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${libraries}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET pdatool)
  # Installed, the libraries are in ../lib; in the build tree they share bin/ with it.
  set_target_properties(pdatool PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS pdatool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vekpda/samples
  FILES_MATCHING PATTERN "*.pda")

# The CMake package: file names come from the targets, the prefix from the file's place.
file(RELATIVE_PATH VEK_CMAKEDIR_TO_PREFIX /${VEK_INSTALL_CMAKEDIR} /)
file(RELATIVE_PATH VEK_PKGCONFIGDIR_TO_PREFIX /${VEK_INSTALL_PKGCONFIGDIR} /)
if(WIN32)
  set(VEK_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
  set(VEK_IMPORT_VEKPDA "IMPORTED_IMPLIB \"\${_vekpda_prefix}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_LINKER_FILE_NAME:vekpda>\"")
  set(VEK_IMPORT_DERORIDU "IMPORTED_IMPLIB \"\${_vekpda_prefix}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_LINKER_FILE_NAME:deroridu>\"")
else()
  set(VEK_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
  set(VEK_IMPORT_VEKPDA "IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:vekpda>\"")
  set(VEK_IMPORT_DERORIDU "IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:deroridu>\"")
endif()
set(config_in ${PROJECT_BINARY_DIR}/cmake/vekpdaConfig.cmake.in)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekpdaConfig.cmake.in ${config_in} @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cmake/vekpdaConfig.cmake INPUT ${config_in})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vekpdaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vekpdaConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/vekpdaConfigVersion.cmake DESTINATION ${VEK_INSTALL_CMAKEDIR})

if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vekpda.pc.in ${PROJECT_BINARY_DIR}/cmake/vekpda.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/vekpda.pc DESTINATION ${VEK_INSTALL_PKGCONFIGDIR})
endif()
