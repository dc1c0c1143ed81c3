# The generated vppres/ folder of the pre-processor's application folder and the generators'
# lookup layouts.
if(NOT QORU_FUZZ)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_executable(vppres_tests ${CMAKE_CURRENT_SOURCE_DIR}/vppres_test.cc)
  target_compile_options(vppres_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(vppres_tests PRIVATE qoru_effects qoru_test_support PkgConfig::GLFW3
                        PkgConfig::LIBPNG PkgConfig::CAIRO
                        PkgConfig::JSONCPP PkgConfig::TINYXML2 PkgConfig::MINIZIP
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(vppres_tests PRIVATE VPPRES_DIR="${QORU_VPP_APP_DIR}/vppres"
                             LUT_ART="$<TARGET_FILE:lut_art>" CMAKE_COMMAND="${CMAKE_COMMAND}"
                             QORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             EFFECTS_STILL="$<TARGET_FILE:effects-still>"
                             QORU_ASSET_CACHE="${QORU_ASSET_CACHE}")
  add_dependencies(vppres_tests vppres face_model lut_art effects-still)
  gtest_discover_tests(vppres_tests DISCOVERY_TIMEOUT 60)
endif()
