# libFuzzer targets of the effects' outside input (built with QORU_FUZZ=ON): sticker packages
# with their manifests, .cube tables, TFLite and ONNX networks and background pictures.
qoru_fuzzer(sticker_package_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/sticker_package_fuzz.cc
            LIBS qoru_effects)
qoru_fuzzer(cube_reader_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/cube_reader_fuzz.cc LIBS qoru_effects)
qoru_fuzzer(tflite_net_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/tflite_net_fuzz.cc LIBS qoru_effects)
qoru_fuzzer(onnx_net_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/onnx_net_fuzz.cc LIBS qoru_effects)
qoru_fuzzer(background_image_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/background_image_fuzz.cc
            LIBS qoru_effects)
