# fault-http-server: a small HTTP server for the download tests that misbehaves on purpose.
if(NOT QORU_FUZZ)
  add_executable(fault-http-server ${CMAKE_CURRENT_SOURCE_DIR}/fault_http_server_main.cc)
  target_compile_options(fault-http-server PRIVATE ${QORU_WARNINGS})
  target_include_directories(fault-http-server PRIVATE ${PROJECT_SOURCE_DIR}/src)
  pkg_check_modules(LIBSSL REQUIRED IMPORTED_TARGET libssl)
  target_link_libraries(fault-http-server PRIVATE Boost::system Threads::Threads PkgConfig::LIBSSL
                                                  PkgConfig::CRYPTO)
endif()
