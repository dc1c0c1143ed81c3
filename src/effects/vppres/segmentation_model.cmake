# Person segmentation (background effect): the segmentation model file the build packs from the
# bootstrap's cached selfie segmentation networks (nothing is downloaded here).
set(QORU_SELFIE_DIR ${QORU_ASSET_CACHE}/selfie_segmentation)
foreach(_net selfie_segmentation.tflite selfie_segmentation_landscape.tflite)
  if(NOT EXISTS ${QORU_SELFIE_DIR}/${_net})
    message(FATAL_ERROR "The selfie segmentation network is missing (${QORU_SELFIE_DIR}/${_net}). "
                        "Run scripts/bootstrap.sh, which fetches it into the asset cache.")
  endif()
endforeach()

set(QORU_SEGMENTATION_MODEL ${QORU_VPP_APP_DIR}/vppres/models/selfie_segmentation.model)
set(_seg_stage ${CMAKE_CURRENT_BINARY_DIR}/segmentation_model)
file(CONFIGURE OUTPUT ${_seg_stage}/manifest.json CONTENT
     [[{"format":"qoru-segmentation-model","version":1,"square":"selfie_segmentation.tflite","landscape":"selfie_segmentation_landscape.tflite"}
]])
add_custom_command(
  OUTPUT ${QORU_SEGMENTATION_MODEL}
  COMMAND ${CMAKE_COMMAND} -E copy ${QORU_SELFIE_DIR}/selfie_segmentation.tflite
          ${QORU_SELFIE_DIR}/selfie_segmentation_landscape.tflite ${_seg_stage}/
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QORU_VPP_APP_DIR}/vppres/models
  COMMAND ${CMAKE_COMMAND} -E chdir ${_seg_stage} ${CMAKE_COMMAND} -E tar cf
          ${QORU_SEGMENTATION_MODEL} --format=zip manifest.json selfie_segmentation.tflite
          selfie_segmentation_landscape.tflite
  DEPENDS ${QORU_SELFIE_DIR}/selfie_segmentation.tflite
          ${QORU_SELFIE_DIR}/selfie_segmentation_landscape.tflite ${_seg_stage}/manifest.json
  COMMENT "Packing the segmentation model selfie_segmentation.model"
  VERBATIM)
add_custom_target(segmentation_model ALL DEPENDS ${QORU_SEGMENTATION_MODEL})
