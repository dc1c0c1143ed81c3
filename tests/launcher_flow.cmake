# Process-level tests of the real nelolaunch with the stand-in client (under Xvfb where a display
# is needed; those cases skip without one), installs of updates included.
if(NOT QORU_FUZZ AND TARGET nelolaunch AND TARGET stand_in_client)
  add_executable(launcher_flow_test ${CMAKE_CURRENT_LIST_DIR}/launcher_flow_test.cc
                                    ${CMAKE_CURRENT_LIST_DIR}/launcher_update_test.cc)
  target_compile_options(launcher_flow_test PRIVATE ${QORU_WARNINGS})
  target_link_libraries(launcher_flow_test PRIVATE qoru_common qoru_test_support GTest::gtest
                        GTest::gtest_main)
  target_compile_definitions(
    launcher_flow_test PRIVATE NELOLAUNCH_PATH="$<TARGET_FILE:nelolaunch>"
                               STAND_IN_PATH="$<TARGET_FILE:stand_in_client>")
  add_dependencies(launcher_flow_test nelolaunch stand_in_client)
  gtest_discover_tests(launcher_flow_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
