# libFuzzer targets of the outside-input parsers in this folder (built with QORU_FUZZ=ON).
qoru_fuzzer(cmd_line_parser_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/cmd_line_parser_fuzz.cc
            LIBS qoru_common)
qoru_fuzzer(config_parser_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/config_parser_fuzz.cc
            LIBS qoru_common)
