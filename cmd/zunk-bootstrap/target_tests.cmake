# The tests' programs for the installers' machine: the test payloads and the
# installers that carry them, the large application, and the unit tests.
# Included by tests.cmake, which sets testPayloads and zunk_test_support.
set(variantPayloads bad-crc bad-length truncated trailing-garbage not-gzip two-members header-fields
                large indexed indexed-bad-crc indexed-bad-isize indexed-two-bad indexed-longer
                indexed-shorter indexed-gap indexed-two-subfields indexed-huge)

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
                                             "${incompressiblePayload}" "${bigApp}.gz")
add_dependencies(zunk-test-payloads zunk-input-content)
zunk_after_native_tools(zunk-test-payloads)

set(testInstallers zunk-bootstrap-test)
zunk_add_installer(zunk-bootstrap-test "${testPayloads}/standin.gz" "${ZUNK_ICON}"
                   DEPENDS zunk-test-payloads
                   ASSET_DEPENDS "${testPayloads}/standin.gz" "${iconContent}")
zunk_add_installer(zunk-bootstrap-test-incompressible "${incompressiblePayload}" "${ZUNK_ICON}"
                   DEPENDS zunk-test-payloads
                   ASSET_DEPENDS "${incompressiblePayload}" "${iconContent}")
list(APPEND testInstallers zunk-bootstrap-test-incompressible)
zunk_add_installer(zunk-bootstrap-test-big-app "${bigApp}.gz" "${ZUNK_ICON}"
                   DEPENDS zunk-test-payloads ASSET_DEPENDS "${bigApp}.gz" "${iconContent}")
list(APPEND testInstallers zunk-bootstrap-test-big-app)
foreach(name IN LISTS variantPayloads)
  zunk_add_installer(zunk-bootstrap-test-${name} "${testPayloads}/${name}.gz" "${ZUNK_ICON}"
                     DEPENDS zunk-test-payloads
                     ASSET_DEPENDS "${testPayloads}/${name}.gz" "${iconContent}")
  list(APPEND testInstallers zunk-bootstrap-test-${name})
endforeach()

# Unit tests, linked with the installer's own objects. A cross build runs them
# under the emulator.
add_executable(zunk_unit_tests
  command_line_test.cpp
  deps_test.cpp
  desktop_test.cpp
  dir_walk_test.cpp
  indexed_payload_test.cpp
  install_test.cpp
  mount_info_test.cpp
  parallel_decode_test.cpp
  paths_test.cpp
  pkg_managers_test.cpp
  privilege_test.cpp
  process_test.cpp
  search_path_test.cpp
)
zunk_embed_assets(zunk_unit_tests "${testPayloads}/standin.gz" "${ZUNK_ICON}"
                  "${testPayloads}/standin.gz" "${iconContent}")
add_dependencies(zunk_unit_tests zunk-test-payloads)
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
