# vppres/backgrounds: the pictures the background effect can put behind the person, drawn by
# background_art (src/tools/art.cmake) with cairo (after vppres.cmake, whose `vppres` target
# they join).
if(NOT QORU_FUZZ)
  # Names shipped; each must match a picture of background_art_main.cc and an item of
  # VppConfig.xml's <st_background>.
  set(QORU_VPPRES_BACKGROUNDS study lounge dusk)
  set(_bg_stage ${CMAKE_CURRENT_BINARY_DIR}/vppres-stage/backgrounds)
  set(_bg_staged)
  set(_bg_outputs)
  foreach(n IN LISTS QORU_VPPRES_BACKGROUNDS)
    list(APPEND _bg_staged ${_bg_stage}/${n}.png)
    list(APPEND _bg_outputs ${QORU_VPP_APP_DIR}/vppres/backgrounds/${n}.png)
  endforeach()
  add_custom_command(OUTPUT ${_bg_staged}
                     COMMAND background_art ${_bg_stage}
                     DEPENDS background_art
                     COMMENT "Drawing vppres/backgrounds")
  add_custom_command(OUTPUT ${_bg_outputs}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${QORU_VPP_APP_DIR}/vppres/backgrounds
                     COMMAND ${CMAKE_COMMAND} -E copy ${_bg_staged}
                             ${QORU_VPP_APP_DIR}/vppres/backgrounds/
                     DEPENDS ${_bg_staged})
  add_custom_target(vppres_backgrounds DEPENDS ${_bg_outputs})
  add_dependencies(vppres vppres_backgrounds)
endif()
