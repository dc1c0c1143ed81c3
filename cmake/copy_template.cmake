# cmake -DSRC=template -DDST=file -DSTAMP=file -P copy_template.cmake
# Copies SRC to DST when DST is missing or SRC changed since the last copy (its hash is kept in
# STAMP). A DST that a program edited since is left alone as long as the template stays the same:
# the pre-processor writes the user's choices back into its configuration file.
file(SHA256 ${SRC} want)
set(have "")
if(EXISTS ${STAMP})
  file(READ ${STAMP} have)
endif()
if(NOT EXISTS ${DST} OR NOT have STREQUAL want)
  get_filename_component(dst_dir ${DST} DIRECTORY)
  file(MAKE_DIRECTORY ${dst_dir})
  file(COPY_FILE ${SRC} ${DST})
  file(WRITE ${STAMP} ${want})
endif()
