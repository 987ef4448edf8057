# The shipped Windows DLLs. Built with mingw-w64's win32 thread model, they need no threads
# library and run nothing of their own at load, unload or thread start; GoogleTest needs the
# posix thread model, so the test build makes its own copies and a build of the products alone
# (build/win32/products, the same sources with cmake/mingw-i686-win32.cmake) replaces them in
# bin/ as soon as they are linked: every test under Wine and every package uses the shipped DLLs.
# Each product, native ones too, is linked with a map file beside it, from which the load-code
# check tells whose code runs at load.

set(VEK_PRODUCTS_DIR ${CMAKE_BINARY_DIR}/products)

if(WIN32 AND NOT VEK_PRODUCTS_ONLY)
  include(ExternalProject)
  ExternalProject_Add(vek_products
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${VEK_PRODUCTS_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686-win32.cmake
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
  endif()
  if(WIN32 AND NOT VEK_PRODUCTS_ONLY)
    add_dependencies(${target} vek_products)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${VEK_PRODUCTS_DIR}/bin/$<TARGET_FILE_NAME:${target}>
              ${VEK_PRODUCTS_DIR}/bin/$<TARGET_FILE_NAME:${target}>.map $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
