# The client link and the driver against real processes: the stand-in client, the driver harness
# (the updater without its window) and nginx.
if(NOT QORU_FUZZ)
  add_executable(install_driver_harness ${CMAKE_CURRENT_SOURCE_DIR}/install_driver_harness_main.cc)
  target_compile_options(install_driver_harness PRIVATE ${QORU_WARNINGS})
  target_link_libraries(install_driver_harness PRIVATE qoru_updater)

  add_executable(client_link_integration_tests
                 ${CMAKE_CURRENT_SOURCE_DIR}/client_link_integration_test.cc)
  target_compile_options(client_link_integration_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(client_link_integration_tests PRIVATE qoru_updater qoru_test_peers
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(client_link_integration_tests PRIVATE
    STAND_IN_CLIENT="$<TARGET_FILE:stand_in_client>"
    DRIVER_HARNESS="$<TARGET_FILE:install_driver_harness>"
    UPDATER="$<TARGET_FILE:updater>"
    FAULT_SERVER="$<TARGET_FILE:fault-http-server>")
  add_dependencies(client_link_integration_tests stand_in_client install_driver_harness updater
                   fault-http-server)
  gtest_discover_tests(client_link_integration_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180)
endif()
