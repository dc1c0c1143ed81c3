# The skin archive of the updater's windows, zipped from skin/ and embedded into qoru_updater.
include(${PROJECT_SOURCE_DIR}/cmake/skin_archive.cmake)
qoru_skin_archive(qoru_updater ${CMAKE_CURRENT_SOURCE_DIR}/skin updater_skin_zip)
