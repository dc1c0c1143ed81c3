# The real updater end to end: its window on a private Xvfb driven by xdotool, nginx serving the
# package, the stand-in client as the peer. Screenshots go to test-artifacts/updater-e2e/.
if(NOT QORU_FUZZ)
  add_executable(updater_window_tests ${CMAKE_CURRENT_SOURCE_DIR}/updater_window_test.cc)
  target_compile_options(updater_window_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(updater_window_tests PRIVATE qoru_platform_core qoru_test_peers
                        PkgConfig::GTK3 GTest::gtest GTest::gtest_main)
  target_compile_definitions(updater_window_tests PRIVATE
    UPDATER="$<TARGET_FILE:updater>"
    STAND_IN_CLIENT="$<TARGET_FILE:stand_in_client>"
    NELOLAUNCH="$<TARGET_FILE:nelolaunch>"
    X11_SHOT="$<TARGET_FILE:x11_shot>"
    UPDATE_BLOCKMAP="$<TARGET_FILE:update-blockmap>"
    SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ARTIFACTS="${PROJECT_BINARY_DIR}/test-artifacts/updater-e2e")
  add_dependencies(updater_window_tests updater stand_in_client x11_shot nelolaunch
                   update-blockmap)
  gtest_discover_tests(updater_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 240)
endif()
