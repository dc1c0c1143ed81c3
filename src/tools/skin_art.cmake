# skin_art: draws the updater's skin pictures (committed output in src/updater/skin/).
if(NOT QORU_FUZZ)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_executable(skin_art ${CMAKE_CURRENT_LIST_DIR}/skin_art_main.cc)
  target_compile_options(skin_art PRIVATE ${QORU_WARNINGS})
  target_include_directories(skin_art PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(skin_art PRIVATE PkgConfig::CAIRO)
endif()
if(NOT QORU_FUZZ)
  add_test(NAME skin_art.committed_pictures_match_generator
           COMMAND skin_art --check ${PROJECT_SOURCE_DIR}/src/updater/skin)
endif()
