# updater_pages: the off-screen pictures of the updater's windows (docs/images).
if(NOT QORU_FUZZ)
  add_executable(updater_pages ${CMAKE_CURRENT_LIST_DIR}/updater_pages_main.cc)
  target_compile_options(updater_pages PRIVATE ${QORU_WARNINGS})
  target_link_libraries(updater_pages PRIVATE qoru_updater)
endif()
