# effects-still: the effects library on a still picture (hidden GL context), for the pictures of
# docs/effects.md and the effects benchmark (--bench).
if(NOT QORU_FUZZ)
  pkg_check_modules(OPENCV REQUIRED IMPORTED_TARGET opencv4)
  add_executable(effects-still ${CMAKE_CURRENT_LIST_DIR}/effects_still_main.cc)
  target_compile_options(effects-still PRIVATE ${QORU_WARNINGS})
  target_link_libraries(effects-still PRIVATE qoru_effects PkgConfig::GLFW3 PkgConfig::OPENCV
                        PkgConfig::LIBPNG ${YUV_LIBRARY})
  set(_face_model ${QORU_VPP_APP_DIR}/vppres/models/M_SenseME_Face_Video_5.3.3.model)
  set(_seg_model ${QORU_VPP_APP_DIR}/vppres/models/selfie_segmentation.model)
  target_compile_definitions(effects-still PRIVATE QORU_DEFAULT_FACE_MODEL="${_face_model}"
                             QORU_DEFAULT_SEGMENTATION_MODEL="${_seg_model}")
  add_dependencies(effects-still segmentation_model)
  qoru_keep_gl_driver(effects-still)
endif()
