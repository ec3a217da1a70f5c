# Tests of the library as a user meets it: the writing and tiling examples
# and the guides' snippets quoted from them, an install
# into a scratch prefix used through pkg-config, the Python example over the C
# interface, and the metadata guide's excerpts against the demo file.
#
# A program that is not built with the sanitizers (Python, a C program built
# outside the project) can load the sanitized libraries only with their
# runtimes preloaded; leak checks would report the interpreter's own memory.

if(NOT TARGET zov_write_timelapse OR NOT TARGET zov_write_sample OR NOT TARGET qv5readsdk-shared)
  return()
endif()

set(ZOV_USAGE_DIR ${CMAKE_BINARY_DIR}/usage)
file(MAKE_DIRECTORY ${ZOV_USAGE_DIR})

add_test(NAME example_write_timelapse
         COMMAND zov_write_timelapse ${ZOV_USAGE_DIR}/example_write_timelapse.qv5)
set_tests_properties(example_write_timelapse PROPERTIES TIMEOUT 120 FIXTURES_SETUP timelapse_file)
if(TARGET zov_tile_roundtrip)
  # Tiles the time-lapse the test above writes, processes and merges them.
  add_test(NAME example_tile_roundtrip
           COMMAND zov_tile_roundtrip ${ZOV_USAGE_DIR}/example_write_timelapse.qv5
                   ${ZOV_USAGE_DIR}/example_tile_roundtrip)
  set_tests_properties(example_tile_roundtrip PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED timelapse_file)
endif()
# The time-lapse read on four threads, a device (handle) per thread, from
# C++ (checked against one thread) and from C.
foreach(example zov_read_parallel zov_read_parallel_c)
  if(TARGET ${example})
    add_test(NAME example_${example} COMMAND ${example} ${ZOV_USAGE_DIR}/example_write_timelapse.qv5 4)
    set_tests_properties(example_${example} PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED timelapse_file)
  endif()
endforeach()
if(TARGET zov_write_tiff)
  add_test(NAME example_write_tiff COMMAND zov_write_tiff ${ZOV_USAGE_DIR}/example_write_tiff.tif)
  set_tests_properties(example_write_tiff PROPERTIES TIMEOUT 120)
endif()

# The writing and tiling guides' C++ snippets are quoted from the examples,
# which are built with the project: the snippets compile as long as they
# match.
find_program(ZOV_SNIPPET_PYTHON3 python3)
if(ZOV_SNIPPET_PYTHON3)
  foreach(guide writing tiling performance)
    add_test(NAME docs_${guide}_snippets
             COMMAND ${ZOV_SNIPPET_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/usage/check_snippets.py
                     --guide ${CMAKE_SOURCE_DIR}/docs/${guide}.md --root ${CMAKE_SOURCE_DIR})
  endforeach()
endif()

set(ZOV_SAN_PRELOAD "")
if(ZOV_SANITIZE)
  foreach(runtime asan ubsan)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${runtime}.so
                    OUTPUT_VARIABLE _zov_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_zov_runtime}" OR NOT EXISTS "${_zov_runtime}")
      message(STATUS "No lib${runtime}.so to preload: the install and Python tests are left out")
      return()
    endif()
    list(APPEND ZOV_SAN_PRELOAD ${_zov_runtime})
  endforeach()
  string(REPLACE ";" ":" ZOV_SAN_PRELOAD "${ZOV_SAN_PRELOAD}")
endif()

find_program(ZOV_BASH bash)
if(ZOV_BASH)
  add_test(NAME install_pkgconfig
           COMMAND ${ZOV_BASH} ${CMAKE_SOURCE_DIR}/tests/usage/install_pkgconfig.sh ${CMAKE_BINARY_DIR}
                   ${ZOV_USAGE_DIR}/install_pkgconfig ${CMAKE_SOURCE_DIR} "${ZOV_SAN_PRELOAD}")
  set_tests_properties(install_pkgconfig PROPERTIES TIMEOUT 300)
endif()

# Debian's interpreter first: python3-numpy installs for it, while an
# interpreter earlier on PATH (a virtual environment, pyenv) may lack numpy.
find_program(ZOV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ZOV_PYTHON3 python3)
if(NOT ZOV_PYTHON3)
  message(STATUS "No python3: the Python example's tests are left out")
  return()
endif()
set(ZOV_PYTHON_ENV)
if(ZOV_SAN_PRELOAD)
  set(ZOV_PYTHON_ENV "LD_PRELOAD=${ZOV_SAN_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
endif()
set(ZOV_PYTHON_ARGS --examples ${CMAKE_SOURCE_DIR}/examples --library $<TARGET_FILE:qv5readsdk-shared>)

add_test(NAME python_read_file
         COMMAND ${ZOV_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/usage/test_read_file.py ${ZOV_PYTHON_ARGS}
                 --writer $<TARGET_FILE:zov_write_timelapse> --scratch ${ZOV_USAGE_DIR}/python_read_file)
add_test(NAME docs_metadata_excerpts
         COMMAND ${ZOV_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/usage/check_excerpts.py ${ZOV_PYTHON_ARGS}
                 --writer $<TARGET_FILE:zov_write_sample> --scratch ${ZOV_USAGE_DIR}/docs_metadata_excerpts
                 --guide ${CMAKE_SOURCE_DIR}/docs/metadata.md)
set_tests_properties(python_read_file docs_metadata_excerpts PROPERTIES TIMEOUT 300 ENVIRONMENT "${ZOV_PYTHON_ENV}")
