# HTTPS, signed packages and resumed downloads against real peers: nginx with the test's own CA,
# the fault server over TLS, update-fetch and scripts/sign-package.
if(NOT QORU_FUZZ)
  add_executable(download_trust_integration_tests
                 ${CMAKE_CURRENT_SOURCE_DIR}/download_trust_integration_test.cc)
  target_compile_options(download_trust_integration_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(download_trust_integration_tests PRIVATE download_test_helpers
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(download_trust_integration_tests PRIVATE
    UPDATE_FETCH="$<TARGET_FILE:update-fetch>"
    FAULT_SERVER="$<TARGET_FILE:fault-http-server>"
    QORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(download_trust_integration_tests update-fetch fault-http-server)
  gtest_discover_tests(download_trust_integration_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180)
endif()
