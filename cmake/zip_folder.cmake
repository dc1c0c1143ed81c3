# cmake -DSRC=folder -DOUT=file.zip -P zip_folder.cmake
# Zips every file under SRC (names relative to SRC, sorted, one fixed modification time). Used for
# the effects resources (filter models, sticker packages). The archive is not byte-for-byte
# reproducible: libarchive also records the staging files' access and change times.
if(NOT SRC OR NOT OUT)
  message(FATAL_ERROR "zip_folder: SRC and OUT are required")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SRC} ${SRC}/*)
if(NOT files)
  message(FATAL_ERROR "zip_folder: ${SRC} is empty")
endif()
list(SORT files)
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
# Written beside the target and renamed, so an interrupted build never leaves half an archive.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}.part --format=zip
                        "--mtime=2024-01-01 00:00:00 UTC" ${files}
                WORKING_DIRECTORY ${SRC} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "zip_folder: cannot write ${OUT}")
endif()
file(RENAME ${OUT}.part ${OUT})
