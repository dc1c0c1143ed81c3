# Shared build helpers. Every source folder follows one convention:
#   foo.h, foo.cc            library code (collected into the folder's library)
#   foo_test.cc              unit tests (collected into the folder's test program)
#   foo_fuzz.cc              a libFuzzer target (built only with QORU_FUZZ=ON)
#   *_main.cc                program entry points (never part of the library)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(X11 IMPORTED_TARGET x11)
# The pre-processor and its effects library.
pkg_check_modules(GLFW3 IMPORTED_TARGET glfw3)
pkg_check_modules(JSONCPP IMPORTED_TARGET jsoncpp)
pkg_check_modules(LIBPNG IMPORTED_TARGET libpng16)
pkg_check_modules(LIBJPEG IMPORTED_TARGET libjpeg)
find_library(YUV_LIBRARY yuv)
find_package(Boost 1.74 COMPONENTS system thread filesystem)

# easylogging++ settings shared by every translation unit that includes its header.
add_compile_definitions(ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE
                        ELPP_DISABLE_DEFAULT_CRASH_HANDLING)

# Folders that hold *.cmake fragments (one per tool or integration test, each owned by whoever
# adds it) include them all, so adding a tool never edits a shared list.
macro(qoru_include_fragments)
  file(GLOB _frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _frags)
  foreach(_f IN LISTS _frags)
    include(${_f})
  endforeach()
endmacro()

set(QORU_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(QORU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QORU_FUZZ=ON needs clang (CXX=clang++)")
  endif()
  # An undefined-behaviour report ends the run as a crash would (the target then fails), instead
  # of scrolling by in a run that passes.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

if(QORU_SANITIZE AND NOT QORU_FUZZ)
  # Any report ends the program (a test then fails) instead of scrolling by. -O1 and line tables
  # (-g1, after the build type's -O2 -g): reports keep every frame's function, file and line, and
  # the build takes about half the time (a large test file: 34 s of CPU at -O2 -g, 15 s here).
  # Files that ask for more optimisation (the network kernels: -O3) keep it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# qoru_keep_gl_driver(TARGET): for a program that ends its GL context before it exits. In
# sanitizer builds only, Mesa's driver is kept loaded to the end of the process, so that
# LeakSanitizer does not report the driver's own memory (src/gl3w/sanitizer/keep_driver_loaded.cc).
function(qoru_keep_gl_driver target)
  if(QORU_SANITIZE AND NOT QORU_FUZZ)
    target_sources(${target} PRIVATE
                   ${PROJECT_SOURCE_DIR}/src/gl3w/sanitizer/keep_driver_loaded.cc)
    target_compile_definitions(${target} PRIVATE
                               QORU_DRI_DRIVER_DIR="/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri")
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# qoru_library(NAME [LIBS ...]): a static library of the folder's *.cc files that are not
# tests, fuzz targets or program entry points.
function(qoru_library name)
  cmake_parse_arguments(A "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_main)\\.cc$")
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    # A folder whose code has not landed yet: keep the target so dependents configure.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QORU_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# qoru_tests(NAME [LIBS ...]): one gtest program from the folder's *_test.cc files.
function(qoru_tests name)
  if(QORU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${QORU_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QORU_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             QORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${A_PROPERTIES})
endfunction()

# qoru_fuzzer(NAME SOURCE [LIBS ...]): a libFuzzer target, run briefly by ctest in the fuzz build.
function(qoru_fuzzer name source)
  if(NOT QORU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  add_dependencies(fuzzers ${name})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=15 -rss_limit_mb=1024 -timeout=5)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()
