# Tests: unit tests of the parts, and tests that run built installers the way
# a user would. The installers under test carry the stand-in application;
# the malformed-payload variants are linked from the same objects, so each
# costs one small link.
#
# A cross build splits them between its two builds (cmake/NativeTools.cmake).
# The cross build makes the installers, the stand-in and the unit tests for
# its machine, and ctest runs the unit tests under the emulator. Its native
# build makes the programs of this machine: the writer of the test payloads,
# the stand-ins for host tools, and the installer and build tests, pointed at
# the cross-built installers, which binfmt_misc runs under the emulator. The
# format check and the fuzzers run in the native suite only.
find_package(GTest REQUIRED)
include(GoogleTest)

# What the tests drive: this build's, or in the native build of a cross
# build, the cross build's.
if(ZUNK_TOOLS_ONLY)
  set(targetBinDir "${ZUNK_TARGET_BINARY_DIR}/cmd/zunk-bootstrap")
  set(testStandin "${ZUNK_TARGET_BINARY_DIR}/standin/zunk-standin")
  set(releaseInstaller "${ZUNK_TARGET_BINARY_DIR}/zunk-bootstrap")
  set(targetToolchain "${ZUNK_TARGET_TOOLCHAIN_FILE}")
  set(targetCompiler "${ZUNK_TARGET_CXX_COMPILER}")
else()
  set(targetBinDir "${CMAKE_CURRENT_BINARY_DIR}")
  set(testStandin "$<TARGET_FILE:zunk-standin>")
  set(releaseInstaller "$<TARGET_FILE:zunk-bootstrap>")
  set(targetToolchain "${CMAKE_TOOLCHAIN_FILE}")
  set(targetCompiler "${CMAKE_CXX_COMPILER}")
endif()
set(testPayloads "${targetBinDir}/test-payloads")

# Paths become C string literals in the tests: escape what would end them.
function(zunk_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
zunk_c_string(iconLiteral "${ZUNK_ICON}")
zunk_c_string(sourceLiteral "${CMAKE_SOURCE_DIR}")

add_library(zunk_test_support STATIC testing/test_support.cpp)
target_include_directories(zunk_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(zunk_test_support PRIVATE
  ZUNK_TEST_BIN_DIR="${targetBinDir}"
  ZUNK_RELEASE_INSTALLER="${releaseInstaller}"
  ZUNK_STANDIN="${testStandin}"
  ZUNK_ICON_FILE="${iconLiteral}"
  ZUNK_SANITIZE="${ZUNK_SANITIZE}"
  # The machine the installers under test are for, by name and ELF number.
  PUBLIC
  ZUNK_TARGET_MACHINE="${ZUNK_TARGET_MACHINE}"
  ZUNK_TARGET_ELF_MACHINE=${ZUNK_TARGET_ELF_MACHINE})
# The test programs carry the same checkers as the installers they test.
target_link_libraries(zunk_test_support PUBLIC GTest::gtest zunk_sanitize)

if(NOT ZUNK_TOOLS_ONLY)
  include(target_tests.cmake)
endif()
if(NOT CMAKE_CROSSCOMPILING)
  include(host_tests.cmake)
endif()
