# The shipped Windows DLLs. Built with clang and lld against mingw-w64's runtimes of the win32
# thread model, they need no threads library, run nothing of their own at load, unload or
# thread start, and have a PDB file beside them for Windows debuggers; GoogleTest needs the
# posix thread model, so the test build (GCC) makes its own copies and a build of the products
# alone (build/win32/products, the same sources with cmake/mingw-i686-clang.cmake) replaces them
# and their PDB files in bin/ as soon as they are linked: every test under Wine and every
# package uses the shipped DLLs.
# Each product, native ones too, is linked with a map file beside it, from which the load-code
# check tells whose code runs at load.

set(VEK_PRODUCTS_DIR ${CMAKE_BINARY_DIR}/products)

if(WIN32 AND NOT VEK_PRODUCTS_ONLY)
  # A tree of the products configured with another toolchain (mingw-w64's GCC before) cannot
  # take this one: it is made anew, its steps with it.
  set(VEK_PRODUCTS_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/mingw-i686-clang.cmake)
  file(GLOB systems ${VEK_PRODUCTS_DIR}/CMakeFiles/*/CMakeSystem.cmake)
  foreach(system IN LISTS systems)
    file(STRINGS ${system} toolchain REGEX "^include\\(")
    if(NOT toolchain MATCHES "\"${VEK_PRODUCTS_TOOLCHAIN}\"")
      file(REMOVE_RECURSE ${VEK_PRODUCTS_DIR} ${CMAKE_BINARY_DIR}/vek_products-prefix)
      break()
    endif()
  endforeach()
  include(ExternalProject)
  ExternalProject_Add(vek_products
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${VEK_PRODUCTS_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${VEK_PRODUCTS_TOOLCHAIN}
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DVEK_PRODUCTS_ONLY=ON
               -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_TOOLS=OFF -DVEK_BUILD_BENCH=OFF
               -DVEK_BUILD_FUZZ=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endif()

# vek_product_dll(TARGET): TARGET is one of the shipped libraries. On Windows its image version
# is the product's major and minor version (CMake writes the target's VERSION there, 0.0
# without one), and its time stamps are 0, so that the same sources give the same bytes.
function(vek_product_dll target)
  target_link_options(${target} PRIVATE -Wl,-Map,$<TARGET_FILE:${target}>.map)
  if(WIN32)
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # lld's mingw driver takes the image version only in its own form.
      target_link_options(${target} PRIVATE
        -Wl,-Xlink=-version:${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    endif()
  endif()
  if(WIN32 AND NOT VEK_PRODUCTS_ONLY)
    add_dependencies(${target} vek_products)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${VEK_PRODUCTS_DIR}/bin/$<TARGET_FILE_NAME:${target}>
              ${VEK_PRODUCTS_DIR}/bin/$<TARGET_FILE_NAME:${target}>.map
              ${VEK_PRODUCTS_DIR}/bin/$<TARGET_FILE_BASE_NAME:${target}>.pdb
              $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
