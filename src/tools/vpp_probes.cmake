# The pre-processor's probe programs, built into its application folder (QORU_VPP_APP_DIR):
#   qoru_vpp, runtime_check, opengl_check   the program and its probes, side by side
#   vppres/                                 VppConfig.xml, models/, filters/, stickers/
# Target `vpp_app` builds the whole folder; the program's own target adds itself to it.
if(NOT QORU_FUZZ)
  add_executable(runtime_check ${CMAKE_CURRENT_LIST_DIR}/runtime_check_main.cc)
  add_executable(opengl_check ${CMAKE_CURRENT_LIST_DIR}/opengl_check_main.cc)
  target_link_libraries(opengl_check PRIVATE PkgConfig::GLFW3)
  foreach(_probe runtime_check opengl_check)
    target_compile_options(${_probe} PRIVATE ${QORU_WARNINGS})
    target_include_directories(${_probe} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(${_probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QORU_VPP_APP_DIR})
  endforeach()
  add_custom_target(vpp_app ALL DEPENDS runtime_check opengl_check)
  add_dependencies(vpp_app vppres face_model)
  if(TARGET qoru_vpp)
    add_dependencies(vpp_app qoru_vpp)
  endif()
endif()
