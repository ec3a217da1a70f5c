# Registers a GoogleTest executable's tests with CTest, one CTest test per
# test suite (every case of the suite run in one process).
#
# A sanitized test process costs far more to start and finish (shadow memory,
# relocations, the leak scan at exit) than most of our test cases take to run:
# run case by case, the suite spent most of its time starting processes. A
# suite is still small enough for CTest to spread the work over every core,
# and a failure names its cases in the output.
#
# The list is taken when CTest starts, from the built executable, so a test
# added to a suite needs no new configure step.

# Called at configure time: arranges for zov_register_suites below to run
# when CTest reads the test list.
function(zov_add_test_suites target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
"include(\"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\")
zov_register_suites(\"${target}\" \"$<TARGET_FILE:${target}>\" \"${CMAKE_CURRENT_BINARY_DIR}\" ${ARGN})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Runs inside CTest: lists the executable's suites and adds one test each.
function(zov_register_suites target executable workdir timeout)
  if(NOT EXISTS "${executable}")
    add_test("${target}_NOT_BUILT" "${executable}")
    return()
  endif()
  execute_process(COMMAND "${executable}" --gtest_list_tests
                  WORKING_DIRECTORY "${workdir}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    add_test("${target}_LIST_FAILED" "${executable}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # A suite line starts in column 0 and ends its name with a dot; typed
    # suites append "  # TypeParam = ...".
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      add_test("${suite}" "${executable}" "--gtest_filter=${suite}.*")
      set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${workdir}" TIMEOUT "${timeout}")
    endif()
  endforeach()
endfunction()
