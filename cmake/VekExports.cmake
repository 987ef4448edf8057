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
