# x11_shot: screenshots of the X display (end-to-end test artifacts, demo pictures).
if(NOT QORU_FUZZ)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_executable(x11_shot ${CMAKE_CURRENT_LIST_DIR}/x11_shot_main.cc)
  target_compile_options(x11_shot PRIVATE ${QORU_WARNINGS})
  target_include_directories(x11_shot PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(x11_shot PRIVATE PkgConfig::CAIRO PkgConfig::X11)
endif()
