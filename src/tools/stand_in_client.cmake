# stand_in_client: the client application's stand-in for tests and the demo (pipes, records, an
# optional X11 window of class "lumasta").
if(NOT QORU_FUZZ)
  add_executable(stand_in_client ${CMAKE_CURRENT_LIST_DIR}/stand_in_client_main.cc)
  target_compile_options(stand_in_client PRIVATE ${QORU_WARNINGS})
  target_link_libraries(stand_in_client PRIVATE qoru_platform_core PkgConfig::TINYXML2 PkgConfig::X11)
endif()
