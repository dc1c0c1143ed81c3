# libFuzzer target of the install record reader (built with QORU_FUZZ=ON).
qoru_fuzzer(install_record_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/install_record_fuzz.cc LIBS qoru_install)
