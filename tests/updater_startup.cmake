# Process-level tests of the real updater binary: exit codes, single-instance mutexes, the log.
if(NOT QORU_FUZZ)
  add_executable(updater_startup_tests ${CMAKE_CURRENT_SOURCE_DIR}/updater_startup_test.cc)
  target_compile_options(updater_startup_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(updater_startup_tests PRIVATE qoru_platform_core qoru_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(updater_startup_tests PRIVATE
                             QORU_UPDATER_BINARY="$<TARGET_FILE:updater>"
                             QORU_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(updater_startup_tests updater)
  gtest_discover_tests(updater_startup_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
