# segment-still: person segmentation on a still picture (CPU only), for looking at masks and the
# segmentation benchmark.
if(NOT QORU_FUZZ)
  pkg_check_modules(OPENCV REQUIRED IMPORTED_TARGET opencv4)
  add_executable(segment-still ${CMAKE_CURRENT_LIST_DIR}/segment_still_main.cc)
  target_compile_options(segment-still PRIVATE ${QORU_WARNINGS})
  target_link_libraries(segment-still PRIVATE qoru_effects PkgConfig::OPENCV ${YUV_LIBRARY})
  set(_seg_model ${QORU_VPP_APP_DIR}/vppres/models/selfie_segmentation.model)
  target_compile_definitions(segment-still PRIVATE QORU_DEFAULT_SEGMENTATION_MODEL="${_seg_model}")
  add_dependencies(segment-still segmentation_model)
endif()
