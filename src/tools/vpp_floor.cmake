# vpp-floor: the least any effect of the pre-processor can cost per frame (bench/vpp.sh).
if(NOT QORU_FUZZ)
  add_executable(vpp-floor ${CMAKE_CURRENT_LIST_DIR}/vpp_floor_main.cc)
  target_compile_options(vpp-floor PRIVATE ${QORU_WARNINGS})
  target_link_libraries(vpp-floor PRIVATE qoru_effects PkgConfig::GLFW3 ${YUV_LIBRARY})
  qoru_keep_gl_driver(vpp-floor)
endif()
