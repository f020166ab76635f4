# Checks of the configuration itself, run when the build is configured: the
# compiler, SOURCE_DATE_EPOCH and the paths the build must carry. Each stops
# with a message that says what is wrong and what works.

# The code needs C++23's <expected> from libstdc++, which GCC 12 and clang 19
# compile; older clang stops deep inside the library headers.
function(zunk_require_compiler)
  set(id "${CMAKE_CXX_COMPILER_ID}")
  set(version "${CMAKE_CXX_COMPILER_VERSION}")
  if((id STREQUAL "GNU" AND version VERSION_GREATER_EQUAL 12)
     OR (id STREQUAL "Clang" AND version VERSION_GREATER_EQUAL 19))
    return()
  endif()
  message(FATAL_ERROR
    "The C++ compiler ${CMAKE_CXX_COMPILER} is ${id} ${version}, which cannot build "
    "zunk-bootstrap. Use GCC 12 or newer, or clang 19 or newer (on Debian: "
    "apt-get install clang-19, then CXX=clang++-19), in a new build directory.")
endfunction()

# Sets the cache variable SOURCE_DATE_EPOCH from the environment when it is
# set there, so a later configure without it (such as the one a build starts
# by itself) keeps the value; -DSOURCE_DATE_EPOCH= sets it too. An empty
# value counts as unset. It must fit the 32 bits of the gzip header's time.
function(zunk_take_source_date_epoch)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING "" FORCE)
  endif()
  set(value "${SOURCE_DATE_EPOCH}")
  if(value STREQUAL "")
    return()
  endif()
  string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${value}")
  string(LENGTH "${digits}" length)
  set(fits FALSE)
  if(digits MATCHES "^[0-9]+$" AND length LESS_EQUAL 10)
    if(digits LESS_EQUAL 4294967295)
      set(fits TRUE)
    endif()
  endif()
  if(NOT fits)
    message(FATAL_ERROR
      "SOURCE_DATE_EPOCH is \"${value}\": it must be a whole number of seconds from 0 to "
      "4294967295 (the payload's gzip header holds 32 bits), or empty for 0")
  endif()
endfunction()

# Fails the configure step when path holds a character that the build cannot
# carry: CMake splits lists at ";", and make expands "$(...)" even in the
# commands CMake quotes for it; in the source and build trees also "#",
# which CMake refuses in the files it generates, and a double quote, which
# breaks its own compiler checks. Every other character is quoted wherever
# the path goes.
function(zunk_refuse_unsafe_path variable path)
  set(unsafe semicolon "$")  # named: ';' cannot stand in a CMake list as itself
  set(shownList "';' or '$'")
  if(variable MATCHES "_DIR$")
    list(APPEND unsafe "#" "\"")
    set(shownList "';', '$', '#' or '\"'")
  endif()
  foreach(character IN LISTS unsafe)
    if(character STREQUAL "semicolon")
      set(character ";")
    endif()
    string(FIND "${path}" "${character}" at)
    if(at GREATER_EQUAL 0)
      message(FATAL_ERROR
        "${variable}: \"${path}\" contains '${character}', which the build cannot carry "
        "through CMake and its generators; use a path without ${shownList}")
    endif()
  endforeach()
endfunction()

# Sets ZUNK_TARGET_MACHINE to the machine the installer is built for, as
# check-inputs and the messages name it (x86-64 or aarch64), and
# ZUNK_TARGET_ELF_MACHINE to its number in an ELF header, from the
# processor of the build (the host's, or the toolchain file's).
macro(zunk_take_target_machine)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(ZUNK_TARGET_MACHINE x86-64)
    set(ZUNK_TARGET_ELF_MACHINE 62)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(ZUNK_TARGET_MACHINE aarch64)
    set(ZUNK_TARGET_ELF_MACHINE 183)
  else()
    message(FATAL_ERROR
      "zunk-bootstrap is built for x86-64 or aarch64 Linux, not for ${CMAKE_SYSTEM_PROCESSOR}; "
      "for aarch64 on an x86-64 machine, configure with "
      "-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake")
  endif()
endmacro()
