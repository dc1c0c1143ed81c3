# libFuzzer target of the launcher's outside input (built with QORU_FUZZ=ON).
qoru_fuzzer(launcher_input_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/launcher_input_fuzz.cc
            LIBS qoru_launcher)
