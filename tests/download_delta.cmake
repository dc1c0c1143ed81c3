# Delta downloads against nginx: a package rebuilt from the previous one and its block map, the
# fall-backs to a full download, a stopped and a killed delta continued.
if(NOT QORU_FUZZ)
  add_executable(download_delta_integration_tests
                 ${CMAKE_CURRENT_SOURCE_DIR}/download_delta_integration_test.cc)
  target_compile_options(download_delta_integration_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(download_delta_integration_tests PRIVATE download_test_helpers
                        PkgConfig::MINIZIP PkgConfig::ZLIB GTest::gtest GTest::gtest_main)
  target_compile_definitions(download_delta_integration_tests PRIVATE
    UPDATE_FETCH="$<TARGET_FILE:update-fetch>")
  add_dependencies(download_delta_integration_tests update-fetch)
  gtest_discover_tests(download_delta_integration_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180)
endif()
