# Every tool with a usage text prints it on standard output and exits 0 when asked with -h or
# --help (also after other arguments), and writes nothing to standard error then.
if(NOT QORU_FUZZ)
  set(_tools effects-still vpp-host update-fetch unzip-install pipe_write fault-http-server
             runtime_check skin_art skin_render x11_shot updater_pages segment-still
             background-still vpp-floor update-blockmap)
  foreach(_tool IN LISTS _tools)
    if(TARGET ${_tool})
      add_test(NAME tool_help.${_tool}
               COMMAND sh -c [[
for ask in -h --help "x --help"; do
  out=$("$1" $ask 2>"$2") || { echo "$ask: exit code $?"; exit 1; }
  case "$out" in "usage: "*) ;; *) echo "$ask: no usage on standard output: $out"; exit 1;; esac
  [ -s "$2" ] && { echo "$ask: standard error:"; cat "$2"; exit 1; }
done
exit 0]] sh $<TARGET_FILE:${_tool}> ${CMAKE_CURRENT_BINARY_DIR}/tool_help.${_tool}.err)
    endif()
  endforeach()
endif()
