# skin_render: draws one window of a skin archive to a PNG (layout work, docs).
if(NOT QORU_FUZZ)
  add_executable(skin_render ${CMAKE_CURRENT_LIST_DIR}/skin_render_main.cc)
  target_compile_options(skin_render PRIVATE ${QORU_WARNINGS})
  target_link_libraries(skin_render PRIVATE qoru_skinui)
endif()
