# unzip-install: the unpacking layer and the staged installer from the command line (benchmark
# and diagnosis).
if(NOT QORU_FUZZ)
  add_executable(unzip-install ${CMAKE_CURRENT_SOURCE_DIR}/unzip_install_main.cc)
  target_compile_options(unzip-install PRIVATE ${QORU_WARNINGS})
  target_link_libraries(unzip-install PRIVATE qoru_install qoru_common)
endif()
