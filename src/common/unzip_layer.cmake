# The unpacking layer reads archives with minizip; its tests write them with minizip's zip side.
target_link_libraries(qoru_common PUBLIC PkgConfig::MINIZIP PkgConfig::ZLIB)
qoru_fuzzer(unzip_names_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/unzip_names_fuzz.cc LIBS qoru_common)
qoru_fuzzer(unzip_archive_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/unzip_archive_fuzz.cc LIBS qoru_common)
