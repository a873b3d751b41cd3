# Included by the scripts that write a test program's CTest tests (kestrova_list_cases.cmake,
# kestrova_list_qt_cases.cmake).

# kestrova_share(OUT PARTS PART ITEMS...): OUT gets the PART-th (from 1) of PARTS shares of ITEMS,
# dealt out evenly in their order.
function(kestrova_share out parts part)
  list(LENGTH ARGN count)
  math(EXPR i "(${count} * (${part} - 1)) / ${parts}")
  math(EXPR last "(${count} * ${part}) / ${parts}")
  set(share "")
  while(i LESS last)
    list(GET ARGN ${i} item)
    list(APPEND share ${item})
    math(EXPR i "${i} + 1")
  endwhile()
  set(${out} ${share} PARENT_SCOPE)
endfunction()
