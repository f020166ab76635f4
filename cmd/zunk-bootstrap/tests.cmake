# Tests: unit tests of the parts, and tests that run built installers the way
# a user would. The installers under test carry the stand-in application;
# the malformed-payload variants are linked from the same objects, so each
# costs one small link.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)

set(testPayloads "${CMAKE_CURRENT_BINARY_DIR}/test-payloads")
set(variantPayloads bad-crc bad-length truncated trailing-garbage not-gzip two-members header-fields
                large indexed indexed-bad-crc indexed-bad-isize indexed-two-bad indexed-longer
                indexed-shorter indexed-gap indexed-two-subfields)

add_executable(make-test-payloads testing/make_test_payloads.cpp payload_index.cpp)
target_include_directories(make-test-payloads PRIVATE ${ZLIB_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(make-test-payloads PRIVATE ${ZLIB_STATIC_LIBRARY})

file(MAKE_DIRECTORY "${testPayloads}")
set(generated "${testPayloads}/large.raw" "${testPayloads}/indexed-small.gz"
              "${testPayloads}/indexed-wide.gz")
foreach(name IN LISTS variantPayloads)
  list(APPEND generated "${testPayloads}/${name}.gz")
endforeach()
add_custom_command(
  OUTPUT ${generated}
  COMMAND make-test-payloads "$<TARGET_FILE:zunk-standin>" "${testPayloads}"
  DEPENDS make-test-payloads zunk-standin
  COMMENT "Writing the test payloads"
  VERBATIM)

zunk_compress_payload("$<TARGET_FILE:zunk-standin>" "${testPayloads}/standin.gz"
                      DEPENDS zunk-standin)
# Apart from the others, which the fuzzer starts from: it is large.
set(incompressiblePayload "${CMAKE_CURRENT_BINARY_DIR}/incompressible.gz")
add_custom_command(
  OUTPUT "${incompressiblePayload}"
  COMMAND make-test-payloads --incompressible "${incompressiblePayload}"
  DEPENDS make-test-payloads
  COMMENT "Writing an incompressible test payload"
  VERBATIM)
add_custom_target(zunk-test-payloads DEPENDS ${generated} "${testPayloads}/standin.gz"
                                             "${incompressiblePayload}")
add_dependencies(zunk-test-payloads zunk-input-content)

set(testInstallers zunk-bootstrap-test)
zunk_add_installer(zunk-bootstrap-test "${testPayloads}/standin.gz" "${ZUNK_ICON}"
                   DEPENDS zunk-test-payloads
                   ASSET_DEPENDS "${testPayloads}/standin.gz" "${iconContent}")
zunk_add_installer(zunk-bootstrap-test-incompressible "${incompressiblePayload}" "${ZUNK_ICON}"
                   DEPENDS zunk-test-payloads
                   ASSET_DEPENDS "${incompressiblePayload}" "${iconContent}")
list(APPEND testInstallers zunk-bootstrap-test-incompressible)
foreach(name IN LISTS variantPayloads)
  zunk_add_installer(zunk-bootstrap-test-${name} "${testPayloads}/${name}.gz" "${ZUNK_ICON}"
                     DEPENDS zunk-test-payloads
                     ASSET_DEPENDS "${testPayloads}/${name}.gz" "${iconContent}")
  list(APPEND testInstallers zunk-bootstrap-test-${name})
endforeach()

# Starts a desktop entry's action through GLib, as a desktop's menu does.
add_executable(launch-desktop-action testing/launch_desktop_action.cpp)
target_link_libraries(launch-desktop-action PRIVATE PkgConfig::GIO)

# Tells which descriptors a child of the installer was started with.
add_executable(report-fds testing/report_fds.cpp)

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
  ZUNK_TEST_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  ZUNK_RELEASE_INSTALLER="$<TARGET_FILE:zunk-bootstrap>"
  ZUNK_STANDIN="$<TARGET_FILE:zunk-standin>"
  ZUNK_ICON_FILE="${iconLiteral}"
  ZUNK_SANITIZE="${ZUNK_SANITIZE}")
# The test programs carry the same checkers as the installers they test.
target_link_libraries(zunk_test_support PUBLIC GTest::gtest zunk_sanitize)

# Unit tests, linked with the installer's own objects.
add_executable(zunk_unit_tests
  command_line_test.cpp
  deps_test.cpp
  desktop_test.cpp
  indexed_payload_test.cpp
  install_test.cpp
  parallel_decode_test.cpp
  paths_test.cpp
  pkg_managers_test.cpp
  process_test.cpp
)
zunk_embed_assets(zunk_unit_tests "${testPayloads}/standin.gz" "${ZUNK_ICON}"
                  "${testPayloads}/standin.gz" "${iconContent}")
add_dependencies(zunk_unit_tests zunk-test-payloads)
target_link_libraries(zunk_unit_tests PRIVATE zunk_core zunk_test_support GTest::gtest_main)
gtest_discover_tests(zunk_unit_tests DISCOVERY_TIMEOUT 30)

# Tests of the built installers.
add_executable(zunk_installer_tests
  build_inputs_test.cpp
  desktop_integration_test.cpp
  dialogue_test.cpp
  extract_test.cpp
  fault_injection_test.cpp
  hostile_host_test.cpp
  install_mode_test.cpp
  static_binary_test.cpp
)
target_include_directories(zunk_installer_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${ZLIB_INCLUDE_DIR})
target_link_libraries(zunk_installer_tests PRIVATE zunk_payload zunk_test_support GTest::gtest_main
                      ${ZLIB_STATIC_LIBRARY})
zunk_c_string(readmeLiteral "${CMAKE_SOURCE_DIR}/README.md")
target_compile_definitions(zunk_installer_tests PRIVATE
  ZUNK_README="${readmeLiteral}"
  ZUNK_CMAKE_COMMAND="${CMAKE_COMMAND}"
  ZUNK_CHECK_INPUTS="${ZUNK_CMAKE_DIR}/CheckInputs.cmake"
  ZUNK_CHECK_INPUTS_TOOL="$<TARGET_FILE:check-inputs>"
  ZUNK_COMPRESS_PAYLOAD="$<TARGET_FILE:compress-payload>"
  ZUNK_LAUNCH_DESKTOP_ACTION="$<TARGET_FILE:launch-desktop-action>"
  ZUNK_REPORT_FDS="$<TARGET_FILE:report-fds>"
  ZUNK_STANDIN="$<TARGET_FILE:zunk-standin>")
add_dependencies(zunk_installer_tests ${testInstallers} zunk-bootstrap launch-desktop-action
                 report-fds check-inputs)
gtest_discover_tests(zunk_installer_tests DISCOVERY_TIMEOUT 30)

# Tests of the build itself: CMake configuring and building small inputs in
# throwaway trees, with the compiler and generator of this build.
add_executable(zunk_build_tests build_configuration_test.cpp)
target_include_directories(zunk_build_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${ZLIB_INCLUDE_DIR})
target_link_libraries(zunk_build_tests PRIVATE zunk_payload zunk_test_support GTest::gtest_main
                      ${ZLIB_STATIC_LIBRARY})
target_compile_definitions(zunk_build_tests PRIVATE
  ZUNK_CMAKE_COMMAND="${CMAKE_COMMAND}"
  ZUNK_SOURCE_ROOT="${sourceLiteral}"
  ZUNK_GENERATOR="${CMAKE_GENERATOR}"
  ZUNK_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
  ZUNK_COMPRESS_PAYLOAD="$<TARGET_FILE:compress-payload>"
  ZUNK_TEST_PAYLOADS="${testPayloads}"
  ZUNK_STANDIN="$<TARGET_FILE:zunk-standin>")
add_dependencies(zunk_build_tests zunk-test-payloads)
gtest_discover_tests(zunk_build_tests DISCOVERY_TIMEOUT 30)

# The readers of the installer's inputs (the payload's, and check-inputs'
# of payload, icon and ELF header) under libFuzzer for a minute in all, when
# clang 19 is here to build them; scripts/fuzz runs them longer. The fuzzers
# bring their own checkers, so a sanitized test build does not run them again.
find_program(ZUNK_FUZZ_CLANG clang++-19)
if(ZUNK_FUZZ_CLANG AND NOT ZUNK_SANITIZE)
  add_test(NAME Fuzz.InputReadersForAMinute
           COMMAND "${CMAKE_SOURCE_DIR}/scripts/fuzz" 60 "${testPayloads}")
  set_tests_properties(Fuzz.InputReadersForAMinute PROPERTIES
    ENVIRONMENT "FUZZ_DIR=${CMAKE_BINARY_DIR}/fuzz;CLANGXX=${ZUNK_FUZZ_CLANG}" TIMEOUT 600)
endif()
