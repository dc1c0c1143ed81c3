# libFuzzer targets of the download engine (built with QORU_FUZZ=ON): the response header parser
# and the URL value (package URL, redirect locations, proxy URLs, no_proxy lists).
qoru_fuzzer(response_header_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/response_header_fuzz.cc
            LIBS qoru_download)
qoru_fuzzer(url_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/url_fuzz.cc LIBS qoru_download)
