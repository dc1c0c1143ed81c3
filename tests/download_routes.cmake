# How requests reach the server, against real peers: tinyproxy (plain http and CONNECT, with and
# without credentials) named by the environment or the desktop's settings, and nginx on IPv6.
if(NOT QORU_FUZZ)
  add_executable(download_routes_integration_tests
                 ${CMAKE_CURRENT_SOURCE_DIR}/download_routes_integration_test.cc)
  target_compile_options(download_routes_integration_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(download_routes_integration_tests PRIVATE download_test_helpers
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(download_routes_integration_tests PRIVATE
    FAULT_SERVER="$<TARGET_FILE:fault-http-server>")
  add_dependencies(download_routes_integration_tests update-fetch fault-http-server)
  gtest_discover_tests(download_routes_integration_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180)
endif()
