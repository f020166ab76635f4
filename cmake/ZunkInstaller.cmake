# Building an installer: compressing the application and embedding payload
# and icon with .incbin, so a large application costs the time of its
# compression and little more.

include("${CMAKE_CURRENT_LIST_DIR}/CheckInputs.cmake")

# Adds a build step that compresses app into output as the installer's
# payload; further arguments name targets that build app.
function(zunk_compress_payload app output)
  set(mtime 0)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(mtime "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND compress-payload "${app}" "${output}" "${mtime}"
    DEPENDS compress-payload "${app}" ${ARGN}
    COMMENT "Compressing the application into ${output}"
    VERBATIM)
endfunction()

# Adds to target an assembly file that embeds payload and icon.
function(zunk_embed_assets target payload icon)
  foreach(file IN ITEMS payload icon)
    # .incbin takes a quoted string: escape what would end it.
    string(REPLACE "\\" "\\\\" ${file}Quoted "${${file}}")
    string(REPLACE "\"" "\\\"" ${file}Quoted "${${file}Quoted}")
  endforeach()
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}-assets.S")
  configure_file("${ZUNK_CMAKE_DIR}/assets.S.in" "${asm}" @ONLY)
  # The assembler does not report .incbin files as dependencies: say it here.
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${payload};${icon}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()

# An installer executable: the program, its payload and icon, linked as a
# static PIE that needs no shared library at run time (but in a sanitized
# build for the tests, whose checkers are shared libraries). DEPENDS names the
# targets that generate the payload: one target per generated file, so that
# parallel builds never run its command twice at once.
function(zunk_add_installer target payload icon)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  add_executable(${target} "${ZUNK_SOURCE_DIR}/main.cpp")
  zunk_embed_assets(${target} "${payload}" "${icon}")
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  target_link_libraries(${target} PRIVATE zunk_core zunk_compile_options)
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now -Wl,--gc-sections)
  if(NOT ZUNK_SANITIZE)
    target_link_options(${target} PRIVATE -static-pie $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
endfunction()
