# background-still: the background effect on a still picture (hidden GL context), for looking at
# its pictures.
if(NOT QORU_FUZZ)
  pkg_check_modules(OPENCV REQUIRED IMPORTED_TARGET opencv4)
  add_executable(background-still ${CMAKE_CURRENT_LIST_DIR}/background_still_main.cc)
  target_compile_options(background-still PRIVATE ${QORU_WARNINGS})
  target_link_libraries(background-still PRIVATE qoru_effects PkgConfig::GLFW3 PkgConfig::OPENCV
                        ${YUV_LIBRARY})
  set(_seg_model ${QORU_VPP_APP_DIR}/vppres/models/selfie_segmentation.model)
  target_compile_definitions(background-still PRIVATE
                             QORU_DEFAULT_SEGMENTATION_MODEL="${_seg_model}")
  add_dependencies(background-still segmentation_model)
  qoru_keep_gl_driver(background-still)
endif()
