# Building an installer: compressing the application and embedding payload
# and icon with .incbin, so a large application costs the time of its
# compression and little more.

include("${CMAKE_CURRENT_LIST_DIR}/CheckInputs.cmake")

# Makes target wait for the build's programs where a cross build makes them
# in its native build (cmake/NativeTools.cmake); a native build orders its
# steps by the programs themselves.
function(zunk_after_native_tools target)
  if(TARGET zunk-native)
    add_dependencies(${target} zunk-native)
  endif()
endfunction()

# The file that follows the content of an input given from outside the
# build; see zunk_track_content.
function(zunk_content_stamp variable out)
  set(${out} "${CMAKE_BINARY_DIR}/input-content/${variable}.sha256" PARENT_SCOPE)
endfunction()

# Adds target, run on every build, that hashes each input named as
# "VARIABLE path" pairs into its content stamp, rewriting the stamp only when
# the content changed. Steps depend on the stamps, not on the files' times.
function(zunk_track_content target)
  set(commands "")
  set(stamps "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs variable path)
    zunk_content_stamp(${variable} stamp)
    list(APPEND stamps "${stamp}")
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" "-DVARIABLE=${variable}" "-DINPUT=${path}"
         "-DSTAMP=${stamp}" -P "${ZUNK_CMAKE_DIR}/ContentStamp.cmake")
  endwhile()
  add_custom_target(${target} ${commands} BYPRODUCTS ${stamps} VERBATIM)
endfunction()

# Adds a build step that runs check-inputs on each given file and touches
# stamp when all pass: ICON, APP, PAYLOAD (a ready payload), or APP with
# PAYLOAD (the payload built from APP, which must decode to it). DEPENDS:
# what the step depends on besides the tool.
function(zunk_check_inputs stamp)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ICON;APP;PAYLOAD" "DEPENDS")
  set(commands "")
  if(arg_ICON)
    list(APPEND commands COMMAND check-inputs icon "${arg_ICON}")
  endif()
  if(arg_APP AND NOT arg_PAYLOAD)
    list(APPEND commands COMMAND check-inputs app "${arg_APP}" ${ZUNK_TARGET_MACHINE})
  endif()
  if(arg_PAYLOAD)
    list(APPEND commands COMMAND check-inputs payload "${arg_PAYLOAD}" ${arg_APP})
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    ${commands}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS check-inputs ${arg_DEPENDS}
    COMMENT "Checking the installer's inputs"
    VERBATIM)
endfunction()

# Adds a build step that compresses app into output as the installer's
# payload, with the time SOURCE_DATE_EPOCH had at configure time (0 when
# unset); DEPENDS names what the step follows instead of app's file time.
function(zunk_compress_payload app output)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(mtime 0)
  if(NOT SOURCE_DATE_EPOCH STREQUAL "")
    set(mtime "${SOURCE_DATE_EPOCH}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND compress-payload "${app}" "${output}" "${mtime}"
    DEPENDS compress-payload ${arg_DEPENDS}
    COMMENT "Compressing the application into ${output}"
    VERBATIM)
endfunction()

# Adds a build step that writes output, the C++ source of the installer's
# table of what the application needs of the system to start (app_needs.h):
# read from APP, or from the application that PAYLOAD decodes to. DEPENDS:
# what the step follows instead of the input's file time.
function(zunk_app_needs output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "APP;PAYLOAD" "DEPENDS")
  if(arg_PAYLOAD)
    set(command needs-payload "${arg_PAYLOAD}")
  else()
    set(command needs "${arg_APP}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND check-inputs ${command} ${ZUNK_TARGET_MACHINE} "${output}"
    DEPENDS check-inputs ${arg_DEPENDS}
    COMMENT "Reading what the application needs to start"
    VERBATIM)
endfunction()

# Adds to target an assembly file that embeds payload and icon; further
# arguments are the files whose change must embed them again: the payload
# when the build makes it, content stamps for files from outside the build.
function(zunk_embed_assets target payload icon)
  foreach(file IN ITEMS payload icon)
    # .incbin takes a quoted string: escape what would end it.
    string(REPLACE "\\" "\\\\" ${file}Quoted "${${file}}")
    string(REPLACE "\"" "\\\"" ${file}Quoted "${${file}Quoted}")
  endforeach()
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}-assets.S")
  configure_file("${ZUNK_CMAKE_DIR}/assets.S.in" "${asm}" @ONLY)
  # The assembler does not report .incbin files as dependencies: say it here.
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${ARGN}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()

# An installer executable: the program, its payload and icon, linked as a
# static PIE that needs no shared library at run time (but in a sanitized
# build for the tests, whose checkers are shared libraries). needs is the
# table of what its application needs (zunk_app_needs). DEPENDS names the
# targets that generate payload and table: one target per generated file, so
# that parallel builds never run its command twice at once. ASSET_DEPENDS:
# the files that say payload and icon changed (see zunk_embed_assets).
function(zunk_add_installer target payload icon needs)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "DEPENDS;ASSET_DEPENDS")
  add_executable(${target} "${ZUNK_SOURCE_DIR}/main.cpp" "${needs}")
  zunk_embed_assets(${target} "${payload}" "${icon}" ${arg_ASSET_DEPENDS})
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  target_link_libraries(${target} PRIVATE zunk_core zunk_compile_options)
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now -Wl,--gc-sections)
  if(NOT ZUNK_SANITIZE)
    target_link_options(${target} PRIVATE -static-pie $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
  # Every page size of the machine loads it: an aarch64 kernel may have 4, 16
  # or 64 KiB pages.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND check-inputs installer "$<TARGET_FILE:${target}>" ${ZUNK_TARGET_MACHINE}
    VERBATIM)
endfunction()
