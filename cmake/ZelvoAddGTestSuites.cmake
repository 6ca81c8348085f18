# Run after a test executable is linked: lists its GoogleTest cases and writes
# one ctest test per test suite (all cases of "Suite." in one process), with the
# executable's labels and environment. One process per suite instead of one per
# case: the start-up (sanitizer runtime, QApplication, fixtures shared by a
# suite) is paid once per suite, while ctest still runs suites side by side.
#
# Inputs (-D): TEST_EXECUTABLE, and PARAMS_FILE, which sets TEST_TARGET,
# TEST_LABELS, TEST_ENVIRONMENT, TEST_RESOURCE_LOCK, TEST_TSAN_SUITES and
# CTEST_FILE. A suite named in TEST_TSAN_SUITES (whole names) also carries the
# label "tsan", which the thread-sanitizer preset runs.
#
# A suite's ctest name is "<target>/<Suite>"; a single case runs with
#   <exe> --gtest_filter='<Suite>.<case>'

include("${PARAMS_FILE}")

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE error_output)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${output}\n${error_output}")
endif()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites)
set(cases_total 0)
set(current "")
foreach(line IN LISTS lines)
  # Everything after '#' is a comment (parameter values, type names).
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    string(REGEX REPLACE "\\.$" "" current "${stripped}")
    list(APPEND suites "${current}")
    set(count_${current} 0)
  elseif(NOT current STREQUAL "")
    # DISABLED_ cases do not run; a suite of only such cases is left out.
    if(NOT stripped MATCHES "^DISABLED_" AND NOT current MATCHES "^DISABLED_")
      math(EXPR count_${current} "${count_${current}} + 1")
      math(EXPR cases_total "${cases_total} + 1")
    endif()
  endif()
endforeach()

function(zelvo_bracket out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(text "# Written by ZelvoAddGTestSuites.cmake from ${TEST_EXECUTABLE} --gtest_list_tests\n")
zelvo_bracket(exe "${TEST_EXECUTABLE}")
zelvo_bracket(labels "${TEST_LABELS}")
set(names)
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  set(name "${TEST_TARGET}/${suite}")
  zelvo_bracket(qname "${name}")
  zelvo_bracket(filter "--gtest_filter=${suite}.*")
  string(APPEND text "add_test(${qname} ${exe} ${filter})\n")
  set(suite_labels "${labels}")
  list(FIND TEST_TSAN_SUITES "${suite}" tsan_at)
  if(NOT tsan_at EQUAL -1)
    zelvo_bracket(suite_labels "${TEST_LABELS};tsan")
  endif()
  string(APPEND text "set_tests_properties(${qname} PROPERTIES LABELS ${suite_labels}")
  if(NOT TEST_ENVIRONMENT STREQUAL "")
    zelvo_bracket(environment "${TEST_ENVIRONMENT}")
    string(APPEND text " ENVIRONMENT ${environment}")
  endif()
  if(NOT TEST_RESOURCE_LOCK STREQUAL "")
    zelvo_bracket(lock "${TEST_RESOURCE_LOCK}")
    string(APPEND text " RESOURCE_LOCK ${lock}")
  endif()
  list(FIND TEST_LONG_SUITES "${suite}" long_at)
  if(NOT long_at EQUAL -1)
    string(APPEND text " COST 1000")
  endif()
  string(APPEND text ")\n")
endforeach()
string(APPEND text "set(${TEST_TARGET}_CASES ${cases_total})\n")
file(WRITE "${CTEST_FILE}" "${text}")
