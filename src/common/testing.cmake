# Helpers shared by the tests: qoru_test_support (temporary trees, the one way to start a child
# process, private XDG folders and Xvfb, the stand-in's records; standard library and POSIX only)
# and qoru_test_peers (nginx and the fault server).
if(NOT QORU_FUZZ)
  add_library(qoru_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/test_support.cc)
  target_include_directories(qoru_test_support PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qoru_test_support PRIVATE ${QORU_WARNINGS})

  add_library(qoru_test_peers STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/test_peers.cc)
  target_compile_options(qoru_test_peers PRIVATE ${QORU_WARNINGS})
  target_link_libraries(qoru_test_peers PUBLIC qoru_test_support Threads::Threads)
endif()
