# pipe_write: writes one message to a named pipe, as the client or the launcher would (demos).
if(NOT QORU_FUZZ)
  add_executable(pipe_write ${CMAKE_CURRENT_LIST_DIR}/pipe_write_main.cc)
  target_compile_options(pipe_write PRIVATE ${QORU_WARNINGS})
  target_link_libraries(pipe_write PRIVATE qoru_platform_core)
endif()
