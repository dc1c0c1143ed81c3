# Fuzz targets of the host link: frame headers and pipe messages with their JSON.
qoru_fuzzer(frame_area_fuzz ${CMAKE_CURRENT_LIST_DIR}/frame_area_fuzz.cc LIBS qoru_frame_area)
qoru_fuzzer(vpp_dispatch_fuzz ${CMAKE_CURRENT_LIST_DIR}/vpp_dispatch_fuzz.cc LIBS qoru_vpp_engine)
