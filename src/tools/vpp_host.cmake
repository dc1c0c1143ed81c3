# vpp-host: the client's part of the pre-processor link (frames in and out, commands), for users,
# the demo, the tests and the benchmark. The library holds the session and the frame formats; of
# the pre-processor it needs only the frame area's layout (qoru_frame_area), not the engine.
if(NOT QORU_FUZZ)
  add_library(qoru_vpp_host STATIC ${CMAKE_CURRENT_LIST_DIR}/vpp_host/host_session.cc
                                   ${CMAKE_CURRENT_LIST_DIR}/vpp_host/video_io.cc)
  target_include_directories(qoru_vpp_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qoru_vpp_host PRIVATE ${QORU_WARNINGS})
  target_link_libraries(qoru_vpp_host PUBLIC qoru_frame_area qoru_platform_core PkgConfig::LIBPNG
                                             ${YUV_LIBRARY})

  add_executable(vpp-host ${CMAKE_CURRENT_LIST_DIR}/vpp_host_main.cc)
  target_compile_options(vpp-host PRIVATE ${QORU_WARNINGS})
  target_compile_definitions(vpp-host PRIVATE QORU_VPP_DEFAULT="${QORU_VPP_APP_DIR}/qoru_vpp")
  target_link_libraries(vpp-host PRIVATE qoru_vpp_host)
  target_link_options(vpp-host PRIVATE -Wl,--as-needed)
  if(TARGET qoru_vpp)
    add_dependencies(vpp-host qoru_vpp)
  endif()

  add_executable(vpp_host_tests ${CMAKE_CURRENT_LIST_DIR}/vpp_host/video_io_test.cc)
  target_compile_options(vpp_host_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(vpp_host_tests PRIVATE qoru_vpp_host qoru_test_support GTest::gtest
                                               GTest::gtest_main)
  target_compile_definitions(vpp_host_tests PRIVATE QORU_ASSET_CACHE="${QORU_ASSET_CACHE}")
  gtest_discover_tests(vpp_host_tests DISCOVERY_TIMEOUT 60)
endif()
