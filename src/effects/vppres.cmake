# vppres/ in the pre-processor's application folder: the colour filters (lut_art), the animated
# stickers (sticker_art) and the default VppConfig.xml. The face model file is packed by
# face_model.cmake. Target `vppres` is part of `all`.
if(NOT QORU_FUZZ)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  set(_vppres ${QORU_VPP_APP_DIR}/vppres)
  set(_stage ${CMAKE_CURRENT_BINARY_DIR}/vppres-stage)

  # The generators: their looks and drawings are the sources of the resources.
  foreach(_gen lut_art sticker_art)
    add_executable(${_gen} ${CMAKE_CURRENT_LIST_DIR}/${_gen}_main.cc)
    target_compile_options(${_gen} PRIVATE ${QORU_WARNINGS})
    target_link_libraries(${_gen} PRIVATE PkgConfig::CAIRO)
  endforeach()

  # Names shipped; each must match a look in lut_art_main.cc or a package in sticker_art_main.cc
  # (the vppres test checks the folder against VppConfig.xml).
  set(QORU_VPPRES_FILTERS natural warm cool film mono vivid rosy)
  set(QORU_VPPRES_STICKERS crown glasses ears)

  set(_outputs)
  set(_filter_manifests)
  foreach(_f IN LISTS QORU_VPPRES_FILTERS)
    list(APPEND _filter_manifests ${_stage}/filters/${_f}/manifest.json)
  endforeach()
  add_custom_command(OUTPUT ${_filter_manifests}
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}/filters
                     COMMAND lut_art ${_stage}/filters
                     DEPENDS lut_art
                     COMMENT "Drawing the colour filters")
  foreach(_f IN LISTS QORU_VPPRES_FILTERS)
    add_custom_command(OUTPUT ${_vppres}/filters/${_f}.model
                       COMMAND ${CMAKE_COMMAND} -DSRC=${_stage}/filters/${_f}
                               -DOUT=${_vppres}/filters/${_f}.model
                               -P ${PROJECT_SOURCE_DIR}/cmake/zip_folder.cmake
                       DEPENDS ${_stage}/filters/${_f}/manifest.json
                               ${PROJECT_SOURCE_DIR}/cmake/zip_folder.cmake)
    list(APPEND _outputs ${_vppres}/filters/${_f}.model)
  endforeach()

  set(_sticker_manifests)
  foreach(_s IN LISTS QORU_VPPRES_STICKERS)
    list(APPEND _sticker_manifests ${_stage}/stickers/${_s}/manifest.json)
  endforeach()
  add_custom_command(OUTPUT ${_sticker_manifests}
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}/stickers
                     COMMAND sticker_art ${_stage}/stickers
                     DEPENDS sticker_art
                     COMMENT "Drawing the stickers")
  foreach(_s IN LISTS QORU_VPPRES_STICKERS)
    add_custom_command(OUTPUT ${_vppres}/stickers/${_s}.zip
                       COMMAND ${CMAKE_COMMAND} -DSRC=${_stage}/stickers/${_s}
                               -DOUT=${_vppres}/stickers/${_s}.zip
                               -P ${PROJECT_SOURCE_DIR}/cmake/zip_folder.cmake
                       DEPENDS ${_stage}/stickers/${_s}/manifest.json
                               ${PROJECT_SOURCE_DIR}/cmake/zip_folder.cmake)
    list(APPEND _outputs ${_vppres}/stickers/${_s}.zip)
  endforeach()

  add_custom_target(vppres ALL DEPENDS ${_outputs})
  # The configuration is checked on every build but copied only when the template changed, so the
  # choices the pre-processor wrote back survive rebuilds.
  add_custom_target(vppres_config ALL
                    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_LIST_DIR}/vppres/VppConfig.xml
                            -DDST=${_vppres}/VppConfig.xml
                            -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/VppConfig.xml.sha256
                            -P ${PROJECT_SOURCE_DIR}/cmake/copy_template.cmake
                    VERBATIM)
  add_dependencies(vppres vppres_config)
endif()
