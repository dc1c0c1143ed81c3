# qoru_skin_archive(TARGET SKIN_DIR SYMBOL)
#
# Zips every file of SKIN_DIR (layouts and pictures) at build time into
# <binary dir>/<SYMBOL>.zip with the `zip` tool, then turns the archive into a generated source
# file that defines
#   extern const unsigned char SYMBOL[];      // the archive's bytes
#   extern const unsigned long SYMBOL_size;   // their number
# and adds it to TARGET. The skin engine opens the archive from these bytes, so the program needs
# no files beside it. The archive itself stays in the build folder for tools and tests.
function(qoru_skin_archive target skin_dir symbol)
  file(GLOB skin_files CONFIGURE_DEPENDS ${skin_dir}/*)
  list(SORT skin_files)
  set(zip ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.zip)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cc)
  set(names)
  foreach(f IN LISTS skin_files)
    get_filename_component(n ${f} NAME)
    list(APPEND names ${n})
  endforeach()
  # -X leaves out owner and time-zone extras; -D adds no folder entries.
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND zip -X -D -q ${zip} ${names}
    WORKING_DIRECTORY ${skin_dir}
    DEPENDS ${skin_files}
    COMMENT "Zipping the skin ${skin_dir}")
  add_custom_command(
    OUTPUT ${gen}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${zip} -DOUTPUT=${gen} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${zip} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${symbol}.zip")
  add_custom_target(${symbol}_zip DEPENDS ${zip})
  target_sources(${target} PRIVATE ${gen})
endfunction()
