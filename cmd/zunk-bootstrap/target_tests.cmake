# The tests' programs for the installers' machine: the test payloads and the
# installers that carry them, the large application, and the unit tests.
# Included by tests.cmake, which sets testPayloads and zunk_test_support.
set(variantPayloads bad-crc bad-length truncated trailing-garbage not-gzip two-members header-fields
                large indexed indexed-bad-crc indexed-bad-isize indexed-two-bad indexed-longer
                indexed-shorter indexed-gap indexed-two-subfields indexed-huge long indexed-long)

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
# What the stand-in needs to start, for every test installer but those of
# the start fixtures: the others carry it or payloads made of it.
set(standinNeeds "${testPayloads}/standin-needs.cpp")
zunk_app_needs("${standinNeeds}" APP "$<TARGET_FILE:zunk-standin>" DEPENDS zunk-standin)

# Start fixtures: small programs whose start the dynamic loader of this
# machine judges, and the check must judge alike. A library in two releases
# of one name (versions FIX_1.0, then FIX_1.0 and FIX_2.0), one found
# nowhere, and programs that need them, found through RUNPATH or not at all,
# one with a loader that does not exist, a static one and a plain one. None
# gets the build's own RUNPATH.
set(startFixtures "${CMAKE_CURRENT_BINARY_DIR}/start-fixtures")
function(zunk_start_library target dir name script)
  add_library(${target} SHARED testing/start_fixture_lib.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SOVERSION 1
                        LIBRARY_OUTPUT_DIRECTORY "${startFixtures}/${dir}"
                        LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/testing/${script}")
  target_link_options(${target} PRIVATE
                      "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/testing/${script}")
  target_compile_definitions(${target} PRIVATE ${ARGN})
endfunction()
zunk_start_library(zunk-fix-old old fix start_fixture_1.map)
zunk_start_library(zunk-fix-new new fix start_fixture_2.map ZUNK_FIX_TWO)
zunk_start_library(zunk-fix-gone gone fixgone start_fixture_1.map)

function(zunk_start_fixture name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;OPTIONS;DEFINITIONS")
  add_executable(zunk-start-${name} testing/start_fixture.cpp)
  set_target_properties(zunk-start-${name} PROPERTIES OUTPUT_NAME ${name} SKIP_BUILD_RPATH ON
                        RUNTIME_OUTPUT_DIRECTORY "${startFixtures}")
  target_link_libraries(zunk-start-${name} PRIVATE ${arg_LIBRARIES})
  target_link_options(zunk-start-${name} PRIVATE ${arg_OPTIONS})
  target_compile_definitions(zunk-start-${name} PRIVATE ${arg_DEFINITIONS})
endfunction()
zunk_start_fixture(plain)
zunk_start_fixture(static OPTIONS -static)
zunk_start_fixture(no-loader OPTIONS -Wl,--dynamic-linker=/nonexistent/ld-zunk-test.so.1)
zunk_start_fixture(lib-nowhere LIBRARIES zunk-fix-gone DEFINITIONS ZUNK_USES_FIX)
zunk_start_fixture(right-release LIBRARIES zunk-fix-new DEFINITIONS ZUNK_USES_FIX ZUNK_FIX_TWO
                   OPTIONS "-Wl,--enable-new-dtags,-rpath,${startFixtures}/new")
zunk_start_fixture(needs-newer LIBRARIES zunk-fix-new DEFINITIONS ZUNK_USES_FIX ZUNK_FIX_TWO
                   OPTIONS "-Wl,--enable-new-dtags,-rpath,${startFixtures}/old")
add_custom_target(zunk-start-fixtures)
add_dependencies(zunk-start-fixtures zunk-fix-old zunk-start-plain zunk-start-static
                 zunk-start-no-loader zunk-start-lib-nowhere zunk-start-right-release
                 zunk-start-needs-newer)
# Installers that carry the fixtures the loader refuses, whatever the host.
set(startInstallers no-loader lib-nowhere)
set(startGenerated "")
foreach(name IN LISTS startInstallers)
  zunk_compress_payload("$<TARGET_FILE:zunk-start-${name}>" "${testPayloads}/start-${name}.gz"
                        DEPENDS zunk-start-${name})
  zunk_app_needs("${testPayloads}/start-${name}-needs.cpp" APP "$<TARGET_FILE:zunk-start-${name}>"
                 DEPENDS zunk-start-${name})
  list(APPEND startGenerated "${testPayloads}/start-${name}.gz"
              "${testPayloads}/start-${name}-needs.cpp")
endforeach()
# Apart from the others, which the fuzzer starts from: it is large.
set(incompressiblePayload "${CMAKE_CURRENT_BINARY_DIR}/incompressible.gz")
add_custom_command(
  OUTPUT "${incompressiblePayload}"
  COMMAND make-test-payloads --incompressible "${incompressiblePayload}"
  DEPENDS make-test-payloads
  COMMENT "Writing an incompressible test payload"
  VERBATIM)

# An application of about 24 MB, as the build compresses it: a small static
# program that says which page size it runs with, padded with bytes that do
# not compress and bytes that do, so that its payload has many members for
# several decoding threads. Apart from the test payloads too.
add_executable(zunk-big-app testing/big_app.cpp)
target_link_options(zunk-big-app PRIVATE -static)
set(bigApp "${CMAKE_CURRENT_BINARY_DIR}/big-app")
add_custom_command(
  OUTPUT "${bigApp}"
  COMMAND make-test-payloads --padded "$<TARGET_FILE:zunk-big-app>" "${bigApp}"
  DEPENDS make-test-payloads zunk-big-app
  COMMENT "Padding the large test application"
  VERBATIM)
zunk_compress_payload("${bigApp}" "${bigApp}.gz" DEPENDS "${bigApp}")

add_custom_target(zunk-test-payloads DEPENDS ${generated} "${testPayloads}/standin.gz"
                                             "${incompressiblePayload}" "${bigApp}.gz"
                                             "${standinNeeds}" ${startGenerated})
add_dependencies(zunk-test-payloads zunk-input-content)
zunk_after_native_tools(zunk-test-payloads)

set(testInstallers zunk-bootstrap-test)
zunk_add_installer(zunk-bootstrap-test "${testPayloads}/standin.gz" "${ZUNK_ICON}" "${standinNeeds}"
                   DEPENDS zunk-test-payloads
                   ASSET_DEPENDS "${testPayloads}/standin.gz" "${iconContent}")
zunk_add_installer(zunk-bootstrap-test-incompressible "${incompressiblePayload}" "${ZUNK_ICON}"
                   "${standinNeeds}"
                   DEPENDS zunk-test-payloads
                   ASSET_DEPENDS "${incompressiblePayload}" "${iconContent}")
list(APPEND testInstallers zunk-bootstrap-test-incompressible)
zunk_add_installer(zunk-bootstrap-test-big-app "${bigApp}.gz" "${ZUNK_ICON}" "${standinNeeds}"
                   DEPENDS zunk-test-payloads ASSET_DEPENDS "${bigApp}.gz" "${iconContent}")
list(APPEND testInstallers zunk-bootstrap-test-big-app)
foreach(name IN LISTS variantPayloads)
  zunk_add_installer(zunk-bootstrap-test-${name} "${testPayloads}/${name}.gz" "${ZUNK_ICON}"
                     "${standinNeeds}" DEPENDS zunk-test-payloads
                     ASSET_DEPENDS "${testPayloads}/${name}.gz" "${iconContent}")
  list(APPEND testInstallers zunk-bootstrap-test-${name})
endforeach()
foreach(name IN LISTS startInstallers)
  zunk_add_installer(zunk-bootstrap-test-start-${name} "${testPayloads}/start-${name}.gz"
                     "${ZUNK_ICON}" "${testPayloads}/start-${name}-needs.cpp"
                     DEPENDS zunk-test-payloads
                     ASSET_DEPENDS "${testPayloads}/start-${name}.gz" "${iconContent}")
  list(APPEND testInstallers zunk-bootstrap-test-start-${name})
endforeach()

# Unit tests, linked with the installer's own objects. A cross build runs them
# under the emulator.
add_executable(zunk_unit_tests
  command_line_test.cpp
  deps_test.cpp
  desktop_test.cpp
  dir_walk_test.cpp
  elf_dynamic_test.cpp
  indexed_payload_test.cpp
  install_test.cpp
  ld_cache_test.cpp
  mount_info_test.cpp
  parallel_decode_test.cpp
  paths_test.cpp
  pkg_managers_test.cpp
  privilege_test.cpp
  process_test.cpp
  search_path_test.cpp
  start_check_test.cpp
  # The table of what the stand-in they carry needs, as an installer has it.
  "${standinNeeds}"
)
zunk_embed_assets(zunk_unit_tests "${testPayloads}/standin.gz" "${ZUNK_ICON}"
                  "${testPayloads}/standin.gz" "${iconContent}")
add_dependencies(zunk_unit_tests zunk-test-payloads zunk-start-fixtures)
target_compile_definitions(zunk_unit_tests PRIVATE ZUNK_START_FIXTURES="${startFixtures}")
target_link_libraries(zunk_unit_tests PRIVATE zunk_core zunk_test_support GTest::gtest_main)
if(CMAKE_CROSSCOMPILING)
  find_program(ZUNK_EMULATOR NAMES qemu-${CMAKE_SYSTEM_PROCESSOR}-static qemu-${CMAKE_SYSTEM_PROCESSOR}
               DOC "qemu-user for the machine the tests are built for")
  if(NOT ZUNK_EMULATOR)
    message(FATAL_ERROR
      "ZUNK_TESTS: the unit tests of a cross build run under qemu-${CMAKE_SYSTEM_PROCESSOR}, "
      "which is not installed (scripts/install-deps --tests --arm64)")
  endif()
  set_target_properties(zunk_unit_tests PROPERTIES CROSSCOMPILING_EMULATOR "${ZUNK_EMULATOR}")
endif()
gtest_discover_tests(zunk_unit_tests DISCOVERY_TIMEOUT 30)
