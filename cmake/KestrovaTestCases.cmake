# kestrova_test_cases(NAME [ALONE regex] [COST n] [FIRST regex] [SCALE regex] [ENVIRONMENT ...] [LABELS ...]): registers the cases of the
# GoogleTest program NAME with CTest, listed from the built program (as gtest_discover_tests does), but
# several cases of one test suite to a process: starting a sanitizer-built program and its leak check at
# the end cost more CPU than most cases themselves. Up to KESTROVA_CASES_PER_PROCESS cases of a suite, in
# their order, share a CTest test named after the suite ("Suite" or "Suite (2 of 3)"); cases whose full
# name "Suite.Case" matches ALONE (long ones, or ones meant to run in parallel) get a test of their own
# named "Suite.Case". COST (CTest's COST) lets the longest start first when no run has measured them yet;
# cases matching FIRST (the longest of all) get ten times as much. Cases matching SCALE (the cases at
# scale) get a test of their own and the label "scale" beside LABELS.
set(KESTROVA_CASES_PER_PROCESS 12 CACHE STRING "GoogleTest cases of one suite run in one process under CTest")
set(KESTROVA_LIST_CASES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kestrova_list_cases.cmake)

function(kestrova_test_cases name)
  cmake_parse_arguments(ARG "" "ALONE;COST;FIRST;SCALE" "ENVIRONMENT;LABELS" ${ARGN})
  # Everything the listing needs, as bracket arguments (environment lists hold ';').
  set(text "set(program [==[$<TARGET_FILE:${name}>]==])\n")
  string(APPEND text "set(working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
  string(APPEND text "set(per_process [==[${KESTROVA_CASES_PER_PROCESS}]==])\n")
  string(APPEND text "set(alone [==[${ARG_ALONE}]==])\n")
  string(APPEND text "set(cost [==[${ARG_COST}]==])\n")
  string(APPEND text "set(first [==[${ARG_FIRST}]==])\n")
  string(APPEND text "set(scale [==[${ARG_SCALE}]==])\n")
  string(APPEND text "set(environment [==[${ARG_ENVIRONMENT}]==])\n")
  string(APPEND text "set(labels [==[${ARG_LABELS}]==])\n")
  kestrova_listed_tests(${name} cases ${KESTROVA_LIST_CASES_SCRIPT} "${text}" "Listing the cases of ${name}")
endfunction()
