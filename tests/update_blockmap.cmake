# update-blockmap as a vendor runs it: the map it writes, what it refuses, how it ends on a signal.
if(NOT QORU_FUZZ)
  add_executable(update_blockmap_tests ${CMAKE_CURRENT_SOURCE_DIR}/update_blockmap_test.cc)
  target_compile_options(update_blockmap_tests PRIVATE ${QORU_WARNINGS})
  target_link_libraries(update_blockmap_tests PRIVATE qoru_download qoru_test_support
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(update_blockmap_tests PRIVATE
    UPDATE_BLOCKMAP="$<TARGET_FILE:update-blockmap>")
  add_dependencies(update_blockmap_tests update-blockmap)
  gtest_discover_tests(update_blockmap_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
