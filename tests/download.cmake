# The download engine and update-fetch against real peers: nginx and the fault-injecting server.
if(NOT QORU_FUZZ)
  add_executable(download_integration_tests ${CMAKE_CURRENT_SOURCE_DIR}/download_integration_test.cc)
  target_compile_options(download_integration_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(download_integration_tests PRIVATE qoru_download qoru_test_peers
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(download_integration_tests PRIVATE
    UPDATE_FETCH="$<TARGET_FILE:update-fetch>"
    FAULT_SERVER="$<TARGET_FILE:fault-http-server>")
  add_dependencies(download_integration_tests update-fetch fault-http-server)
  gtest_discover_tests(download_integration_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
