# libFuzzer target for the page-call message road (pipe bytes -> client arguments).
qoru_fuzzer(page_call_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/page_call_fuzz.cc LIBS qoru_platform_core)
