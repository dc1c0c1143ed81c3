# libFuzzer target for the response header parser (built with QORU_FUZZ=ON).
qoru_fuzzer(response_header_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/response_header_fuzz.cc
            LIBS qoru_download)
