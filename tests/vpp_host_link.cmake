# Process-level tests of the real qoru_vpp driven by a host over the same platform calls a client
# uses (tools/vpp_host). Need a display for the GL context (./run test runs ctest under Xvfb).
if(NOT QORU_FUZZ AND TARGET qoru_vpp)
  add_executable(vpp_host_link_tests ${CMAKE_CURRENT_SOURCE_DIR}/vpp_host_link_test.cc
                                     ${CMAKE_CURRENT_SOURCE_DIR}/vpp_example_host_test.cc
                                     ${CMAKE_CURRENT_SOURCE_DIR}/vpp_host_cli_test.cc
                                     ${CMAKE_CURRENT_SOURCE_DIR}/vpp_effects_log_test.cc)
  target_compile_options(vpp_host_link_tests PRIVATE ${QORU_WARNINGS})
  # OpenCV's core and minizip for the model files the tests make (effects/nn/testing).
  find_package(OpenCV 4 REQUIRED COMPONENTS core)
  target_link_libraries(vpp_host_link_tests PRIVATE qoru_vpp_host qoru_test_support GTest::gtest
                                                    GTest::gtest_main opencv_core PkgConfig::MINIZIP)
  target_compile_definitions(vpp_host_link_tests PRIVATE
                             QORU_VPP_APP_DIR="${QORU_VPP_APP_DIR}"
                             QORU_ASSET_CACHE="${QORU_ASSET_CACHE}"
                             QORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             QORU_VPP_HOST="$<TARGET_FILE:vpp-host>")
  add_dependencies(vpp_host_link_tests qoru_vpp vppres vpp-host)
  foreach(_t vpp_app face_model)
    if(TARGET ${_t})
      add_dependencies(vpp_host_link_tests ${_t})
    endif()
  endforeach()
  gtest_discover_tests(vpp_host_link_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
