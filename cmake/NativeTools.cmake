# The programs a cross build runs on the build machine, made the way LLVM's
# CrossCompile.cmake makes its tools: this source tree configured again,
# natively (no toolchain file), in native/ of the build tree with
# ZUNK_TOOLS_ONLY, and built by the cross build itself before anything runs
# them. The user still types one configure and one build.
#
# They are check-inputs and compress-payload and, for the tests, the program
# that writes the test payloads, the stand-ins for host tools, and the tests
# that drive the cross-built installers (installer and build tests), which
# ctest runs from the cross build too. The installers, the stand-in
# application and the unit tests are the cross build's own; the build
# machine's programs never run under emulation, and the target's run here
# only under it.

include(ExternalProject)

# The imported programs of the native build, by target name and directory.
set(zunkNativeTools check-inputs tools/check-inputs compress-payload tools/compress-payload)
set(zunkNativeTestTools make-test-payloads cmd/zunk-bootstrap)

function(zunk_add_native_tools)
  set(native "${CMAKE_BINARY_DIR}/native")
  set(pairs ${zunkNativeTools})
  if(ZUNK_TESTS)
    list(APPEND pairs ${zunkNativeTestTools})
  endif()
  set(files "")
  while(pairs)
    list(POP_FRONT pairs tool dir)
    set(file "${native}/${dir}/${tool}")
    add_executable(${tool} IMPORTED GLOBAL)
    set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION "${file}")
    list(APPEND files "${file}")
  endwhile()

  set(arguments -DZUNK_TOOLS_ONLY=ON "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
                "-DZUNK_TESTS=${ZUNK_TESTS}")
  if(ZUNK_TESTS)
    # What the tests there drive, and how they configure more builds like
    # this one.
    list(APPEND arguments
      "-DZUNK_TARGET_BINARY_DIR=${CMAKE_BINARY_DIR}"
      "-DZUNK_TARGET_MACHINE=${ZUNK_TARGET_MACHINE}"
      "-DZUNK_TARGET_ELF_MACHINE=${ZUNK_TARGET_ELF_MACHINE}"
      "-DZUNK_TARGET_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
      "-DZUNK_TARGET_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
      "-DZUNK_ICON=${ZUNK_ICON}")
  endif()
  ExternalProject_Add(zunk-native
    SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    BINARY_DIR "${native}"
    PREFIX "${CMAKE_BINARY_DIR}/native-steps"
    CMAKE_ARGS ${arguments}
    INSTALL_COMMAND ""
    # Its own build decides what is out of date.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${files})

  if(ZUNK_TESTS)
    set(include "${CMAKE_BINARY_DIR}/native-tests.cmake")
    file(WRITE "${include}" "subdirs(\"${native}\")\n")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
  endif()
endfunction()
