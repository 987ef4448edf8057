# Version resources of the Windows libraries, all from the project's one version and the
# copyright line of LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VEK_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT VEK_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" VEK_COPYRIGHT_HOLDER "${VEK_COPYRIGHT}")

# "1.2.3" as the four numbers of a VERSIONINFO statement: "1,2,3,0".
function(vek_version_numbers version out)
  string(REPLACE "." ";" numbers "${version}")
  list(APPEND numbers 0 0 0 0)
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," joined)
  set(${out} ${joined} PARENT_SCOPE)
endfunction()

# vek_version_resource(TARGET FILE_NAME name DESCRIPTION text [FILE_VERSION version]
#                      [NO_TRANSLATION])
# Adds a VERSIONINFO to TARGET's sources: the file version is FILE_VERSION (default the
# project's version, four numbers), the product version the project's; NO_TRANSLATION leaves
# the translation list empty. Does nothing outside Windows.
function(vek_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "NO_TRANSLATION" "FILE_NAME;DESCRIPTION;FILE_VERSION" "" ${ARGN})
  if(NOT R_FILE_VERSION)
    vek_version_numbers(${PROJECT_VERSION} numbers)
    string(REPLACE "," "." R_FILE_VERSION "${numbers}")
  endif()
  vek_version_numbers(${R_FILE_VERSION} VEK_RC_FILE_NUMBERS)
  vek_version_numbers(${PROJECT_VERSION} VEK_RC_PRODUCT_NUMBERS)
  set(VEK_RC_FILE_VERSION ${R_FILE_VERSION})
  set(VEK_RC_DESCRIPTION ${R_DESCRIPTION})
  set(VEK_RC_ORIGINAL_NAME ${R_FILE_NAME})
  get_filename_component(VEK_RC_INTERNAL_NAME ${R_FILE_NAME} NAME_WE)
  set(VEK_RC_COMPANY ${VEK_COPYRIGHT_HOLDER})
  set(VEK_RC_COPYRIGHT ${VEK_COPYRIGHT})
  set(VEK_RC_TRANSLATION ", 0x409, 1200")
  if(R_NO_TRANSLATION)
    set(VEK_RC_TRANSLATION "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
