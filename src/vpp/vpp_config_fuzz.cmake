# libFuzzer target for the effect configuration file reader and writers.
qoru_fuzzer(vpp_config_fuzz ${CMAKE_CURRENT_LIST_DIR}/vpp_config_fuzz.cc LIBS qoru_vpp_engine)
