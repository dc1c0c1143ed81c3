# qoru_vpp, the pre-processor program, into the application folder beside its probes and vppres/.
# It links the platform core only (no GTK; tests/no_gtk.cmake checks what it loads); --as-needed
# drops the libraries its static libraries list but it never calls.
if(NOT QORU_FUZZ)
  add_executable(qoru_vpp ${CMAKE_CURRENT_LIST_DIR}/qoru_vpp_main.cc)
  target_compile_options(qoru_vpp PRIVATE ${QORU_WARNINGS})
  target_link_libraries(qoru_vpp PRIVATE qoru_vpp_engine)
  target_link_options(qoru_vpp PRIVATE -Wl,--as-needed)
  qoru_keep_gl_driver(qoru_vpp)
  set_target_properties(qoru_vpp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QORU_VPP_APP_DIR})
endif()
