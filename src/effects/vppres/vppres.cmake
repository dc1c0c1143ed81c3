# vppres/ in the pre-processor's application folder: the colour filters (lut_art), the animated
# stickers (sticker_art) and the default VppConfig.xml. The face model file is packed by
# face_model.cmake. Target `vppres` is part of `all`.
if(NOT QORU_FUZZ)
  set(_vppres ${QORU_VPP_APP_DIR}/vppres)
  set(_stage ${CMAKE_CURRENT_BINARY_DIR}/vppres-stage)

  # The generators are src/tools/art.cmake's: their looks and drawings are the sources of the
  # resources. Names shipped; each must match a look in lut_art_main.cc or a package in
  # sticker_art_main.cc (the vppres test checks the folder against VppConfig.xml).
  set(QORU_VPPRES_FILTERS natural warm cool film mono vivid rosy)
  set(QORU_VPPRES_STICKERS crown glasses ears hearts)

  # One kind of resource: GENERATOR draws every NAME into a staging folder, each folder is zipped
  # into vppres/KIND/NAME.EXT. The zips depend on their staging manifests, so only a changed
  # generator re-zips.
  set(_outputs)
  function(_qoru_vppres_kind kind generator ext)
    set(manifests)
    foreach(n IN LISTS ARGN)
      list(APPEND manifests ${_stage}/${kind}/${n}/manifest.json)
    endforeach()
    add_custom_command(OUTPUT ${manifests}
                       COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}/${kind}
                       COMMAND ${generator} ${_stage}/${kind}
                       DEPENDS ${generator}
                       COMMENT "Drawing vppres/${kind}")
    set(outs ${_outputs})
    foreach(n IN LISTS ARGN)
      add_custom_command(OUTPUT ${_vppres}/${kind}/${n}.${ext}
                         COMMAND ${CMAKE_COMMAND} -DSRC=${_stage}/${kind}/${n}
                                 -DOUT=${_vppres}/${kind}/${n}.${ext}
                                 -P ${PROJECT_SOURCE_DIR}/cmake/zip_folder.cmake
                         DEPENDS ${_stage}/${kind}/${n}/manifest.json
                                 ${PROJECT_SOURCE_DIR}/cmake/zip_folder.cmake)
      list(APPEND outs ${_vppres}/${kind}/${n}.${ext})
    endforeach()
    set(_outputs ${outs} PARENT_SCOPE)
  endfunction()
  _qoru_vppres_kind(filters lut_art model ${QORU_VPPRES_FILTERS})
  _qoru_vppres_kind(stickers sticker_art zip ${QORU_VPPRES_STICKERS})

  add_custom_target(vppres ALL DEPENDS ${_outputs})
  # The configuration is checked on every build but copied only when the template changed, so the
  # choices the pre-processor wrote back survive rebuilds.
  add_custom_target(vppres_config ALL
                    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_LIST_DIR}/VppConfig.xml
                            -DDST=${_vppres}/VppConfig.xml
                            -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/VppConfig.xml.sha256
                            -P ${PROJECT_SOURCE_DIR}/cmake/copy_template.cmake
                    VERBATIM)
  add_dependencies(vppres vppres_config)
endif()
