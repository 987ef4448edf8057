# One export list per library: its .def file. On Windows the .def is the export table (names,
# ordinals, aliases) and the import library is rebuilt from it so that callers' decorated
# stdcall names resolve. Elsewhere the same list becomes a linker version script, and aliases
# become symbol definitions at the same address.
function(vek_exports target def_file)
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} -k -d ${def_file} -l $<TARGET_LINKER_FILE:${target}>
      COMMENT "Import library of ${target} from its export list")
    return()
  endif()
  file(STRINGS ${def_file} lines)
  set(names "")
  set(aliases "")
  foreach(line IN LISTS lines)
    # "Name@N @ord", "Name@N = Target@N @ord", optional NONAME; LIBRARY/EXPORTS/comments skipped
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)?[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
      list(APPEND aliases "${CMAKE_MATCH_1}=${CMAKE_MATCH_3}")
    elseif(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)?[ \t]+@[0-9]+")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN names ";\n    " body)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${script} "{\n  global:\n    ${body};\n  local: *;\n};\n")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script} ${def_file})
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  foreach(alias IN LISTS aliases)
    target_link_options(${target} PRIVATE -Wl,--defsym=${alias})
  endforeach()
endfunction()

# vek_ordinal_import(NAME LIBRARY DEF): an INTERFACE target NAME through which the driver links
# LIBRARY. On Windows an import library built from DEF (NONAME ordinals) binds every function
# by ordinal only, as the driver binds to the real host; elsewhere it is the library itself.
function(vek_ordinal_import name library def_file)
  add_library(${name} INTERFACE)
  if(NOT WIN32)
    target_link_libraries(${name} INTERFACE ${library})
    return()
  endif()
  set(import_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/lib${library}_ordinals.a)
  add_custom_command(OUTPUT ${import_lib}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def_file} -l ${import_lib}
    DEPENDS ${def_file}
    COMMENT "Ordinal-only import library of ${library}.dll")
  add_custom_target(${library}_ordinals_lib DEPENDS ${import_lib})
  add_dependencies(${name} ${library}_ordinals_lib ${library})
  target_link_libraries(${name} INTERFACE ${import_lib})
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
endfunction()

# vek_msvc_import_library(TARGET DEF): on Windows, TARGET's import library for other
# toolchains, <dll name>.lib beside the mingw one: a COFF short-import library made from DEF, in
# which a caller's decorated _Name@N resolves to the export as DEF names it (its @N dropped, as
# the DLL exports it). Elsewhere nothing.
function(vek_msvc_import_library target def_file)
  if(NOT WIN32)
    return()
  endif()
  find_program(VEK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${VEK_LLVM_DLLTOOL} -m i386 -k -d ${def_file} -l ${lib}
    DEPENDS ${def_file}
    COMMENT "MSVC import library of ${name}.dll")
  add_custom_target(${target}_msvc_lib ALL DEPENDS ${lib})
  set_target_properties(${target} PROPERTIES VEK_MSVC_IMPORT_LIBRARY ${lib} VEK_EXPORT_LIST ${def_file})
endfunction()
