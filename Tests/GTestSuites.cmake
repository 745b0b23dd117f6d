# Registers one ctest test per GoogleTest suite of a test program: run after
# the program is built, it lists the program's tests and writes the ctest
# script OUTPUT with one `add_test` per suite, filtered to that suite. A
# failing suite's output names each failing test (GoogleTest's summary).
#   cmake -D PROGRAM=... -D OUTPUT=... -D WORKDIR=... -D ENVIRONMENT=... -P GTestSuites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${status}):\n${errors}${listing}")
endif()

# Suite lines start in column one and end in '.', test lines are indented;
# either may carry a comment (`  # GetParam() = ...`).
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.[ ]*$")
    set(suite "${CMAKE_MATCH_1}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    if(NOT suite MATCHES "^(.*/)?DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      if(count_${suite} EQUAL 0)
        list(APPEND suites "${suite}")
      endif()
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endif()
endforeach()

set(script "# Generated from ${PROGRAM} --gtest_list_tests: one test per suite.\n")
foreach(suite IN LISTS suites)
  string(APPEND script "add_test([=[${suite}]=] [==[${PROGRAM}]==] [=[--gtest_filter=${suite}.*]=])\n"
                       "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
                       " ENVIRONMENT [==[${ENVIRONMENT}]==] LABELS gtest)\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
