# The tests' programs for the build machine: the writer of the test payloads,
# stand-ins for host tools, and the tests that run the built installers and
# the build itself. Included by tests.cmake, which says what they test
# (targetBinDir, testStandin, releaseInstaller, targetToolchain,
# targetCompiler) and sets zunk_test_support.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)

add_executable(make-test-payloads testing/make_test_payloads.cpp payload_index.cpp)
target_include_directories(make-test-payloads PRIVATE ${ZLIB_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(make-test-payloads PRIVATE ${ZLIB_STATIC_LIBRARY})

# Starts a desktop entry's action through GLib, as a desktop's menu does.
add_executable(launch-desktop-action testing/launch_desktop_action.cpp)
target_link_libraries(launch-desktop-action PRIVATE PkgConfig::GIO)

# Tells which descriptors a child of the installer was started with.
add_executable(report-fds testing/report_fds.cpp)

# Tests of the built installers. Installers for another machine run here
# through binfmt_misc; where it cannot run them, every test skips and says so.
add_executable(zunk_installer_tests
  big_app_test.cpp
  build_inputs_test.cpp
  desktop_integration_test.cpp
  dialogue_test.cpp
  extract_test.cpp
  fault_injection_test.cpp
  hostile_host_test.cpp
  install_mode_test.cpp
  start_refusal_test.cpp
  static_binary_test.cpp
  testing/installers_run_here.cpp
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
  ZUNK_STANDIN="${testStandin}"
  ZUNK_BIG_APP="${targetBinDir}/big-app")
add_dependencies(zunk_installer_tests launch-desktop-action report-fds check-inputs)
if(NOT ZUNK_TOOLS_ONLY)
  add_dependencies(zunk_installer_tests ${testInstallers} zunk-bootstrap)
endif()
gtest_discover_tests(zunk_installer_tests DISCOVERY_TIMEOUT 30)

# Tests of the build itself: CMake configuring and building small inputs in
# throwaway trees, with the compiler, generator and toolchain file of the
# build under test.
add_executable(zunk_build_tests build_configuration_test.cpp)
target_include_directories(zunk_build_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${ZLIB_INCLUDE_DIR})
target_link_libraries(zunk_build_tests PRIVATE zunk_payload zunk_test_support GTest::gtest_main
                      ${ZLIB_STATIC_LIBRARY})
zunk_c_string(toolchainLiteral "${targetToolchain}")
target_compile_definitions(zunk_build_tests PRIVATE
  ZUNK_CMAKE_COMMAND="${CMAKE_COMMAND}"
  ZUNK_SOURCE_ROOT="${sourceLiteral}"
  ZUNK_GENERATOR="${CMAKE_GENERATOR}"
  ZUNK_CXX_COMPILER="${targetCompiler}"
  ZUNK_TOOLCHAIN_FILE="${toolchainLiteral}"
  ZUNK_COMPRESS_PAYLOAD="$<TARGET_FILE:compress-payload>"
  ZUNK_TEST_PAYLOADS="${testPayloads}"
  ZUNK_STANDIN="${testStandin}")
if(NOT ZUNK_TOOLS_ONLY)
  add_dependencies(zunk_build_tests zunk-test-payloads)
endif()
gtest_discover_tests(zunk_build_tests DISCOVERY_TIMEOUT 30)

# The readers of the installer's inputs (the payload's, and check-inputs'
# of payload, icon and ELF header) under libFuzzer for a minute in all, when
# clang 19 is here to build them; scripts/fuzz runs them longer. The fuzzers
# bring their own checkers, so a sanitized test build does not run them
# again, and they run in the native suite only.
find_program(ZUNK_FUZZ_CLANG clang++-19)
if(ZUNK_FUZZ_CLANG AND NOT ZUNK_SANITIZE AND NOT ZUNK_TOOLS_ONLY)
  add_test(NAME Fuzz.InputReadersForAMinute
           COMMAND "${CMAKE_SOURCE_DIR}/scripts/fuzz" 60 "${testPayloads}")
  set_tests_properties(Fuzz.InputReadersForAMinute PROPERTIES
    ENVIRONMENT "FUZZ_DIR=${CMAKE_BINARY_DIR}/fuzz;CLANGXX=${ZUNK_FUZZ_CLANG}" TIMEOUT 600)
endif()
