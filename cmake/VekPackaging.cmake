# The Debian packages for the build's architecture, one per install component (VekInstall.cmake):
#   lib<name><soversion>  deroridu, veklocn, vekramn, vekpda  one shared library each, named
#                                                             after its soname
#   libvekpda-dev         development  headers, linker names, CMake and pkg-config files
#   pdatool               tools        pdatool, its manual, the samples
#   python3-vekpda        python       the Python package vekpda (VEK_BUILD_PYTHON)
# and a <package>-dbgsym beside each package that holds ELF files. VEK_DEBIAN_PACKAGE: a build
# for these packages (prefix /usr, a doc directory per package with the licence as its copyright
# and the Debian changelog). cmake/VekPackageDebian.cmake makes the packages from such a build,
# with what vek_package_rules() writes into build/debian/packages.cmake.
option(VEK_DEBIAN_PACKAGE "Install as the Debian packages lay files out" OFF)
set(VEK_DEB_SOURCE vekpda)
set(VEK_DEB_LIBRARY_COMPONENTS deroridu veklocn vekramn vekpda)
set(VEK_DEB_COMPONENTS ${VEK_DEB_LIBRARY_COMPONENTS} development tools)
set(VEK_DEB_PACKAGE_development libvekpda-dev)
set(VEK_DEB_PACKAGE_tools pdatool)
if(VEK_BUILD_PYTHON)
  list(APPEND VEK_DEB_COMPONENTS python)
  set(VEK_DEB_PACKAGE_python python3-vekpda)
endif()

# VEK_DEB_PACKAGE_<library>: lib<name><soversion>, once the library targets exist.
macro(vek_debian_package_names)
  foreach(library IN LISTS VEK_DEB_LIBRARY_COMPONENTS)
    get_target_property(soversion ${library} SOVERSION)
    if(NOT soversion)
      set(soversion ${VEK_SOVERSION}) # Windows builds carry no soname
    endif()
    set(VEK_DEB_PACKAGE_${library} lib${library}${soversion})
  endforeach()
endmacro()

# Each package's control fields besides those every package has. Summaries differ; the body
# says what the package holds, one space in front of every line, "." for an empty one.
set(VEK_DEB_SECTION_library libs)
set(VEK_DEB_SECTION_development libdevel)
set(VEK_DEB_SECTION_tools graphics)
set(VEK_DEB_MULTIARCH_library same)
set(VEK_DEB_MULTIARCH_development same)
# pdatool's interface is its command line and files: any architecture's serves.
set(VEK_DEB_MULTIARCH_tools foreign)
set(VEK_DEB_SECTION_python python)
# The extension's name carries its architecture's triplet: the packages of two architectures
# install side by side, their Python modules identical.
set(VEK_DEB_MULTIARCH_python same)

set(VEK_DEB_SUMMARY_deroridu "stand-in host imaging library for the PDA driver")
set(VEK_DEB_BODY_deroridu
  "The host library that loads the PDA driver (libvekpda1): typed tag lists,"
  "tags and format lists, at the interface version 51.180 that the driver"
  "checks for."
  "."
  "This package holds the shared library libderoridu.so.51.")
set(VEK_DEB_SUMMARY_veklocn "localised texts for the PDA driver")
set(VEK_DEB_BODY_veklocn
  "The string library of the PDA driver (libvekpda1): it hands out the"
  "localised form of the driver's English texts from the translations a"
  "host installs."
  "."
  "This package holds the shared library libveklocn.so.1.")
set(VEK_DEB_SUMMARY_vekramn "named in-memory files for the PDA driver")
set(VEK_DEB_BODY_vekramn
  "The memory-stream library of the PDA driver (libvekpda1): a host puts"
  "bytes under a \"mem:\" name and the driver reads and writes them as a"
  "document. The driver loads it at the first such name."
  "."
  "This package holds the shared library libvekramn.so.1.")
set(VEK_DEB_SUMMARY_vekpda "file-format driver for one-page bi-level PDA documents")
set(VEK_DEB_BODY_vekpda
  "The driver reads and writes page images in the PDA layout for a host"
  "imaging library: it describes the page in TIFF-numbered tags and moves"
  "its CCITT Group 3, Group 4 or uncompressed bytes without decoding them."
  "Documents are local files, \"mem:\" names (through libvekramn1), or http,"
  "https and ftp URLs, read through libcurl where it is installed."
  "."
  "This package holds the shared library libvekpda.so.1.")
set(VEK_DEB_SUMMARY_development "PDA driver and its companion libraries - development files")
set(VEK_DEB_BODY_development
  "What building a host of the PDA driver takes: the headers of the driver"
  "and of its companion libraries libderoridu, libveklocn and libvekramn in"
  "/usr/include/vekpda, their linker names, the CMake package"
  "(find_package(vekpda)), a pkg-config file per library, and the host"
  "guide hosts.md with the project's README.")
set(VEK_DEB_SUMMARY_tools "describe, check, dump and convert PDA documents")
set(VEK_DEB_BODY_tools
  "pdatool opens PDA documents through the driver as a host does: it"
  "describes and verifies them, dumps their layout, converts them to and"
  "from TIFF, to PDF and to PNG, and keeps the cache of documents read"
  "from URLs."
  "."
  "This package holds pdatool, its manual page, the sample documents and"
  "the guide pdatool.md.")
set(VEK_DEB_SUMMARY_python "PDA documents in Python through the PDA driver")
set(VEK_DEB_BODY_python
  "The Python 3 package vekpda opens PDA documents through the driver"
  "(libvekpda1) and decodes and codes their pages with libtiff: page"
  "descriptions, stored bytes, Pillow images and numpy arrays, writing,"
  "a Pillow plugin for \".pda\" files and batches of conversions on"
  "dask.distributed workers or a local process pool."
  "."
  "This package holds the module vekpda and the guide python.md.")

# Called after every install rule is known: the table for cmake/VekPackageDebian.cmake.
macro(vek_package_rules)
  if(VEK_DEBIAN_PACKAGE)
    set(manifest "# Written by the build: the Debian packages of this tree.\n")
    string(APPEND manifest "set(VEK_DEB_SOURCE ${VEK_DEB_SOURCE})\n"
      "set(VEK_DEB_VERSION ${PROJECT_VERSION})\n"
      "set(VEK_DEB_LIBDIR ${CMAKE_INSTALL_LIBDIR})\n"
      "set(VEK_DEB_SOURCE_DIR ${PROJECT_SOURCE_DIR})\n"
      "set(VEK_DEB_COMPONENTS ${VEK_DEB_COMPONENTS})\n")
    foreach(component IN LISTS VEK_DEB_COMPONENTS)
      set(kind ${component})
      if(component IN_LIST VEK_DEB_LIBRARY_COMPONENTS)
        set(kind library)
      endif()
      set(body "")
      foreach(line IN LISTS VEK_DEB_BODY_${component})
        string(APPEND body "\n ${line}")
      endforeach()
      string(APPEND manifest
        "set(VEK_DEB_PACKAGE_${component} ${VEK_DEB_PACKAGE_${component}})\n"
        "set(VEK_DEB_KIND_${component} ${kind})\n"
        "set(VEK_DEB_SECTION_${component} ${VEK_DEB_SECTION_${kind}})\n"
        "set(VEK_DEB_MULTIARCH_${component} ${VEK_DEB_MULTIARCH_${kind}})\n"
        "set(VEK_DEB_DESCRIPTION_${component} [==[${VEK_DEB_SUMMARY_${component}}${body}]==])\n")
    endforeach()
    # The driver loads libvekramn by name at the first "mem:" name; the driver and pdatool load
    # libcurl for URL names, whichever of its two builds is there, and work without it.
    string(APPEND manifest
      "set(VEK_DEB_DEPENDS_vekpda \"${VEK_DEB_PACKAGE_vekramn} (= \${VEK_DEB_FULL_VERSION})\")\n"
      "set(VEK_DEB_RECOMMENDS_vekpda \"libcurl4 | libcurl3-gnutls\")\n"
      "set(VEK_DEB_RECOMMENDS_tools \"libcurl4 | libcurl3-gnutls\")\n"
      # to-pdf --pdfa embeds the gray ICC profile this package ships.
      "set(VEK_DEB_DEPENDS_tools \"icc-profiles-free\")\n")
    if(VEK_BUILD_PYTHON)
      # The extension is built for one Python version: Debian's python3 of that version.
      string(REGEX MATCH "^[0-9]+\\.[0-9]+" py "${VEK_PYTHON_VERSION}")
      string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" py_major "${py}")
      string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" py_minor "${py}")
      math(EXPR py_next "${py_minor} + 1")
      string(APPEND manifest "set(VEK_DEB_DEPENDS_python \"python3 (>= ${py}~), python3 (<< "
        "${py_major}.${py_next}), python3-numpy, python3-pil\")\n"
        "set(VEK_DEB_RECOMMENDS_python \"python3-distributed\")\n")
    endif()
    set(dev_depends "")
    foreach(library IN LISTS VEK_DEB_LIBRARY_COMPONENTS)
      list(APPEND dev_depends "${VEK_DEB_PACKAGE_${library}} (= \${VEK_DEB_FULL_VERSION})")
    endforeach()
    list(JOIN dev_depends ", " dev_depends)
    string(APPEND manifest "set(VEK_DEB_DEPENDS_development \"${dev_depends}\")\n")
    file(WRITE ${PROJECT_BINARY_DIR}/debian/packages.cmake "${manifest}")
  endif()
endmacro()
