# Programs that show nothing link only the platform core: no GTK (nor GDK) may reach them, even
# through another library. The check reads what the dynamic loader would load (ldd).
if(NOT QORU_FUZZ)
  set(_headless update-fetch pipe_write)
  if(TARGET qoru_vpp)
    list(APPEND _headless qoru_vpp)
  endif()
  foreach(_prog IN LISTS _headless)
    add_test(NAME no_gtk.${_prog}
             COMMAND sh -c "ldd \"$1\" || exit 2; ! ldd \"$1\" | grep -E 'lib(gtk|gdk)-'"
                     sh $<TARGET_FILE:${_prog}>)
  endforeach()
endif()
