# The face model file the build packs from the bootstrap's cached BlazeFace network and
# opencv-data's LBP cascade (nothing is downloaded here).

set(QORU_BLAZEFACE_ONNX ${QORU_ASSET_CACHE}/blazeface/face_detection_front_128x128_barracuda.onnx)
if(NOT EXISTS ${QORU_BLAZEFACE_ONNX})
  message(FATAL_ERROR "The BlazeFace network is missing (${QORU_BLAZEFACE_ONNX}). "
                      "Run scripts/bootstrap.sh, which fetches it into the asset cache.")
endif()
find_file(QORU_LBP_CASCADE lbpcascade_frontalface_improved.xml
          PATHS /usr/share/opencv4/lbpcascades /usr/share/opencv/lbpcascades NO_DEFAULT_PATH)
if(NOT QORU_LBP_CASCADE)
  message(FATAL_ERROR "lbpcascade_frontalface_improved.xml is missing: install opencv-data "
                      "(scripts/bootstrap.sh does).")
endif()

# The library loads only the exact cascade it was built with, the one its fallback is tuned on
# (vision/ checks this SHA-256).
file(SHA256 ${QORU_LBP_CASCADE} QORU_LBP_CASCADE_SHA256)

set(QORU_FACE_MODEL ${QORU_VPP_APP_DIR}/vppres/models/M_SenseME_Face_Video_5.3.3.model)
set(_face_stage ${CMAKE_CURRENT_BINARY_DIR}/face_model)
file(CONFIGURE OUTPUT ${_face_stage}/manifest.json CONTENT
     [[{"format":"qoru-face-model","version":1,"detector":"blazeface_128.onnx","fallback":"lbpcascade_frontalface_improved.xml"}
]])
add_custom_command(
  OUTPUT ${QORU_FACE_MODEL}
  COMMAND ${CMAKE_COMMAND} -E copy ${QORU_BLAZEFACE_ONNX} ${_face_stage}/blazeface_128.onnx
  COMMAND ${CMAKE_COMMAND} -E copy ${QORU_LBP_CASCADE}
          ${_face_stage}/lbpcascade_frontalface_improved.xml
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QORU_VPP_APP_DIR}/vppres/models
  COMMAND ${CMAKE_COMMAND} -E chdir ${_face_stage} ${CMAKE_COMMAND} -E tar cf ${QORU_FACE_MODEL}
          --format=zip manifest.json blazeface_128.onnx lbpcascade_frontalface_improved.xml
  DEPENDS ${QORU_BLAZEFACE_ONNX} ${QORU_LBP_CASCADE} ${_face_stage}/manifest.json
  COMMENT "Packing the face model M_SenseME_Face_Video_5.3.3.model"
  VERBATIM)
add_custom_target(face_model ALL DEPENDS ${QORU_FACE_MODEL})
