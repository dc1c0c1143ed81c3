# Helpers shared by the download integration tests (download_helpers.h).
if(NOT QORU_FUZZ)
  add_library(download_test_helpers STATIC ${CMAKE_CURRENT_SOURCE_DIR}/download_helpers.cc)
  target_compile_options(download_test_helpers PRIVATE ${QORU_WARNINGS})
  target_include_directories(download_test_helpers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(download_test_helpers PUBLIC qoru_download qoru_test_peers GTest::gtest)
  target_compile_definitions(download_test_helpers PRIVATE
    UPDATE_FETCH="$<TARGET_FILE:update-fetch>"
    QORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(download_test_helpers update-fetch)
endif()
