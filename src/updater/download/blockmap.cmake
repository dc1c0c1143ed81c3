# libFuzzer target for the block map reader (built with QORU_FUZZ=ON).
qoru_fuzzer(blockmap_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/blockmap_fuzz.cc LIBS qoru_download)
