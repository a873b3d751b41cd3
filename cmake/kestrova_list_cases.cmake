# Run at build time (cmake -D settings=FILE -D output=FILE -P kestrova_list_cases.cmake): lists the cases
# of a built GoogleTest program and writes the CTest tests that run them (see KestrovaTestCases.cmake).
include(${settings})
include(${CMAKE_CURRENT_LIST_DIR}/kestrova_share.cmake)

execute_process(COMMAND ${program} --gtest_list_tests
                WORKING_DIRECTORY ${working_dir}
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE failed
                TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${failed}):\n${listing}\n${errors}")
endif()

# After what the program's main() says first, "Suite." lines, each followed by "  Case" lines; a typed or value-parameterised one carries a comment
# ("  # GetParam() = ...") that may hold anything, so the comments go before the lines are split.
string(REGEX REPLACE "  # [^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(cases_${suite} "")
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND NOT suite STREQUAL "")
    list(APPEND cases_${suite} ${CMAKE_MATCH_1})
  elseif(NOT line STREQUAL "" AND NOT suite STREQUAL "")
    message(FATAL_ERROR "${program} --gtest_list_tests gave a line not understood: '${line}'")
  endif()
endforeach()

# What the lines of a case's output tell CTest: a process whose every case skipped itself is "skipped";
# one in which any case passed or failed is not (gtest lists the failed cases after the skipped ones).
set(skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

set(text "")
# add_case_test(TEST FILTER [CASES]): CASES, the number of cases the process runs. A test of one case at
# scale carries the label "scale" too.
function(add_case_test test filter)
  set(case_labels ${labels})
  if(NOT scale STREQUAL "" AND test MATCHES "${scale}")
    list(APPEND case_labels scale)
  endif()
  set(t "add_test([==[${test}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND t "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]")
  string(APPEND t " SKIP_REGULAR_EXPRESSION [==[${skipped}]==]")
  if(NOT environment STREQUAL "")
    string(APPEND t " ENVIRONMENT [==[${environment}]==]")
  endif()
  if(NOT case_labels STREQUAL "")
    string(APPEND t " LABELS [==[${case_labels}]==]")
  endif()
  if(NOT cost STREQUAL "" AND NOT first STREQUAL "" AND test MATCHES "${first}")
    math(EXPR longest "${cost} * 10")
    string(APPEND t " COST ${longest}")
  elseif(NOT cost STREQUAL "")
    string(APPEND t " COST ${cost}")
  elseif(ARGC GREATER 2)
    # Without a cost of its own, a process of several cases costs about as many as it runs, so the
    # fullest start early instead of finishing last on a busy machine.
    string(APPEND t " COST ${ARGV2}")
  endif()
  string(APPEND t ")\n")
  set(text "${text}${t}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  if(suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  set(shared "")
  set(all_shared TRUE)
  foreach(case IN LISTS cases_${suite})
    if(case MATCHES "^DISABLED_")
      set(all_shared FALSE)
    elseif((NOT alone STREQUAL "" AND "${suite}.${case}" MATCHES "${alone}") OR
           (NOT scale STREQUAL "" AND "${suite}.${case}" MATCHES "${scale}"))
      add_case_test("${suite}.${case}" "${suite}.${case}")
      set(all_shared FALSE)
    else()
      list(APPEND shared ${case})
    endif()
  endforeach()
  list(LENGTH shared count)
  if(count EQUAL 0)
    continue()
  endif()
  # As many processes as the limit needs, with the cases dealt out evenly in their order.
  math(EXPR parts "(${count} + ${per_process} - 1) / ${per_process}")
  if(parts EQUAL 1 AND all_shared)
    add_case_test("${suite}" "${suite}.*" ${count})
    continue()
  endif()
  foreach(part RANGE 1 ${parts})
    kestrova_share(share ${parts} ${part} ${shared})
    list(LENGTH share cases)
    list(TRANSFORM share PREPEND "${suite}.")
    list(JOIN share ":" filter)
    if(parts EQUAL 1)
      add_case_test("${suite}" "${filter}" ${cases})
    else()
      add_case_test("${suite} (${part} of ${parts})" "${filter}" ${cases})
    endif()
  endforeach()
endforeach()

file(WRITE ${output} "${text}")
