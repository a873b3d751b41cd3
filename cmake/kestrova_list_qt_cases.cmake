# Run at build time (cmake -D settings=FILE -D output=FILE -P kestrova_list_qt_cases.cmake): lists the
# test functions of a built Qt Test program and writes the CTest tests that run them, `parts` of them,
# each with a share of the functions in their order ("NAME (2 of 3)"; see kestrova_qt_test). Each part
# is a process of its own: initTestCase and cleanupTestCase run in every one.
include(${settings})
include(${CMAKE_CURRENT_LIST_DIR}/kestrova_share.cmake)

execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${program} -functions
                WORKING_DIRECTORY ${working_dir}
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE failed
                TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${program} -functions failed (${failed}):\n${listing}\n${errors}")
endif()

# One "function()" a line.
string(REPLACE "\n" ";" lines "${listing}")
set(functions "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    list(APPEND functions ${CMAKE_MATCH_1})
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${program} -functions gave a line not understood: '${line}'")
  endif()
endforeach()
list(LENGTH functions count)
if(count LESS parts)
  message(FATAL_ERROR "${program} has ${count} test functions, fewer than its ${parts} parts")
endif()

set(text "")
foreach(part RANGE 1 ${parts})
  kestrova_share(share ${parts} ${part} ${functions})
  set(test "${name} (${part} of ${parts})")
  list(JOIN share "]==] [==[" args)
  string(APPEND text "add_test([==[${test}]==] [==[${program}]==] [==[${args}]==])\n")
  # As the Qt test programs of one part: started among the first (COST 20).
  string(APPEND text "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]"
                     " ENVIRONMENT [==[${environment}]==] LABELS [==[${labels}]==] COST 20)\n")
endforeach()

file(WRITE ${output} "${text}")
