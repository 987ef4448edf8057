# The Debian packages for amd64, made by CPack from the install components (VekInstall.cmake):
#   libvekpda<soversion>  runtime      the four libraries under their sonames
#   libvekpda-dev         development  headers, linker names, CMake and pkg-config files
#   pdatool               tools        pdatool, its manual, the samples
# Dependencies on other packages come from the binaries (dpkg-shlibdeps); the -dev and tools
# packages depend on the runtime package of the same version. VEK_DEBIAN_PACKAGE: a build for
# these packages (prefix /usr, a doc directory per package with the licence as its copyright).
option(VEK_DEBIAN_PACKAGE "Install as the Debian packages lay files out" OFF)
set(VEK_DEB_PACKAGE_runtime libvekpda${VEK_SOVERSION})
set(VEK_DEB_PACKAGE_development libvekpda-dev)
set(VEK_DEB_PACKAGE_tools pdatool)

# Called after every install rule is known.
macro(vek_package_rules)
  set(CPACK_PACKAGE_NAME vekpda)
  set(CPACK_PACKAGE_VENDOR "${VEK_COPYRIGHT_HOLDER}")
  set(CPACK_PACKAGE_CONTACT "${VEK_COPYRIGHT_HOLDER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File-format driver for one-page bi-level PDA documents")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development tools)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps runs in each component's staging directory; the project's own libraries,
  # which the runtime package provides, are found in that one's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VEK_DEB_PACKAGE_runtime})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "PDA file-format driver and its companion libraries\n The driver, libvekpda, reads and writes one-page bi-level images in the\n PDA layout for a host imaging library; with it come the stand-in host\n library (libderoridu), the string library (libveklocn) and the\n memory-stream library (libvekramn).")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${VEK_DEB_PACKAGE_development})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "PDA file-format driver: development files\n Headers, linker names, CMake package and pkg-config files for building\n hosts of the PDA driver and its companion libraries.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VEK_DEB_PACKAGE_tools})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
  # to-pdf --pdfa embeds the gray ICC profile this package ships.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS icc-profiles-free)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Describe, check, dump and convert PDA documents\n pdatool opens PDA documents through the driver as a host does: it\n describes and verifies them, dumps their layout and converts them to and\n from TIFF and to PNG.")
  include(CPack)
endmacro()
