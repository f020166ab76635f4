# Building an installer: checking the inputs, compressing the application and
# embedding payload and icon with .incbin, so a large application costs the
# time of its compression and nothing more.

# Fails the configure step unless path names an existing, non-empty file.
function(zunk_require_file variable path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${variable}: ${path} does not exist")
  endif()
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${variable}: ${path} is a directory, not a file")
  endif()
  file(SIZE "${path}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${variable}: ${path} is empty")
  endif()
  # Check again whenever the file changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endfunction()

function(zunk_check_app path)
  zunk_require_file(ZUNK_APP "${path}")
  file(READ "${path}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    message(FATAL_ERROR "ZUNK_APP: ${path} is not an ELF executable")
  endif()
endfunction()

function(zunk_check_payload path)
  zunk_require_file(ZUNK_PAYLOAD "${path}")
  file(READ "${path}" magic LIMIT 3 HEX)
  if(NOT magic STREQUAL "1f8b08")
    message(FATAL_ERROR "ZUNK_PAYLOAD: ${path} is not a gzip stream (it must start with 1f 8b 08)")
  endif()
endfunction()

# The icon must be a 256x256, 8-bit RGBA, non-interlaced PNG; the error says
# which of these it is not.
function(zunk_check_icon path)
  zunk_require_file(ZUNK_ICON "${path}")
  # Signature, then the IHDR chunk, which a PNG must have first.
  file(READ "${path}" head LIMIT 29 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "ZUNK_ICON: ${path} is not a PNG file")
  endif()
  string(LENGTH "${head}" hexLength)
  if(hexLength LESS 58)
    message(FATAL_ERROR "ZUNK_ICON: ${path} is not a PNG file (it ends before its header)")
  endif()
  string(SUBSTRING "${head}" 24 8 chunkType)
  if(NOT chunkType STREQUAL "49484452")
    message(FATAL_ERROR "ZUNK_ICON: ${path} is not a PNG file (no IHDR chunk first)")
  endif()
  string(SUBSTRING "${head}" 32 8 widthHex)
  string(SUBSTRING "${head}" 40 8 heightHex)
  string(SUBSTRING "${head}" 48 2 depthHex)
  string(SUBSTRING "${head}" 50 2 colourHex)
  string(SUBSTRING "${head}" 56 2 interlaceHex)
  math(EXPR width "0x${widthHex}")
  math(EXPR height "0x${heightHex}")
  math(EXPR depth "0x${depthHex}")
  math(EXPR colour "0x${colourHex}")
  if(NOT width EQUAL 256 OR NOT height EQUAL 256)
    message(FATAL_ERROR "ZUNK_ICON: ${path} is ${width}x${height}, not 256x256")
  endif()
  if(NOT depth EQUAL 8)
    message(FATAL_ERROR "ZUNK_ICON: ${path} has ${depth} bits per sample, not 8")
  endif()
  if(NOT colour EQUAL 6)
    message(FATAL_ERROR "ZUNK_ICON: ${path} is not RGBA (PNG colour type ${colour}, not 6)")
  endif()
  if(NOT interlaceHex STREQUAL "00")
    message(FATAL_ERROR "ZUNK_ICON: ${path} is interlaced; it must not be")
  endif()
endfunction()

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
# static PIE that needs no shared library at run time.
function(zunk_add_installer target payload icon)
  add_executable(${target} "${ZUNK_SOURCE_DIR}/main.cpp")
  zunk_embed_assets(${target} "${payload}" "${icon}")
  # Listing the payload makes a generated one a dependency of this target.
  target_sources(${target} PRIVATE "${payload}")
  target_link_libraries(${target} PRIVATE zunk_core zunk_compile_options)
  target_link_options(${target} PRIVATE -static-pie -Wl,-z,relro,-z,now
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
