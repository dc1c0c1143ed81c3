# The build-time generators of the effects' resources, drawn with cairo: the colour filters'
# looks (lut_art), the stickers (sticker_art) and the background pictures (background_art).
# src/effects/vppres/*.cmake run them into vppres/.
if(NOT QORU_FUZZ)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  foreach(_gen lut_art sticker_art background_art)
    add_executable(${_gen} ${CMAKE_CURRENT_LIST_DIR}/${_gen}_main.cc)
    target_compile_options(${_gen} PRIVATE ${QORU_WARNINGS})
    target_include_directories(${_gen} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${_gen} PRIVATE PkgConfig::CAIRO)
  endforeach()
endif()
