# update-fetch: runs the update download engine from the command line (diagnosis, tests, bench).
if(NOT QORU_FUZZ)
  add_executable(update-fetch ${CMAKE_CURRENT_SOURCE_DIR}/update_fetch_main.cc)
  target_compile_options(update-fetch PRIVATE ${QORU_WARNINGS})
  target_link_libraries(update-fetch PRIVATE qoru_download qoru_platform_core)
endif()
