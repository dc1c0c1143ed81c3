# update-blockmap: writes the block map of an update package (the vendor's side of delta
# updates) and shows what a client holding an older package would copy and fetch.
if(NOT QORU_FUZZ)
  add_executable(update-blockmap ${CMAKE_CURRENT_SOURCE_DIR}/update_blockmap_main.cc)
  target_compile_options(update-blockmap PRIVATE ${QORU_WARNINGS})
  target_link_libraries(update-blockmap PRIVATE qoru_download qoru_platform_core)
endif()
