# Shared build settings and helpers for every Kestrova target.

set(KESTROVA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
# GCC 12 reports false -Wrestrict overlaps in inlined std::string concatenation (GCC bug 105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KESTROVA_WARNINGS -Wno-restrict)
endif()
if(KESTROVA_WERROR)
  list(APPEND KESTROVA_WARNINGS -Werror)
endif()

if(KESTROVA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(KESTROVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# GoogleTest only for the GoogleTest programs, Qt 6 only for the window programs (console, upgrade
# window): the server alone needs neither.
if(KESTROVA_UNIT_TESTS)
  find_package(GTest REQUIRED)
  include(${CMAKE_CURRENT_LIST_DIR}/KestrovaTestCases.cmake)
endif()
if(KESTROVA_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Concurrent Widgets Test)
  # Qt Test gives every test object the absolute build and source folders as definitions (for
  # QFINDTESTDATA, which no test uses): they would make a clone in another folder miss the compiler
  # cache for every Qt test object. Only the library's own definition stays.
  set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
  get_target_property(KESTROVA_MOC Qt6::moc LOCATION)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/moc_without_includes.sh.in ${PROJECT_BINARY_DIR}/moc_without_includes.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# kestrova_add_folders(DIR ...): the listed subfolders of the current folder, each with its own
# CMakeLists.txt; a folder without one (not built yet) is skipped.
function(kestrova_add_folders)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# ---- precompiled headers ----
# GoogleTest and the standard library are about half the compile time of a test object: the GoogleTest
# programs share one precompiled header of them (kestrova_test_pch). For clang it is included by the
# driver's -include, which finds <header>.pch beside the header and names it by a path the compiler
# cache takes relative to the checkout, instead of CMake's -Xclang form with the absolute path; and the
# cache hashes a checksum file beside the precompiled header rather than the file itself, which holds
# the build folder's absolute path (ccache's pch_external_checksum, set by scripts/configure.sh). So a
# fresh clone in another folder still hits the cache. GCC's precompiled headers need neither.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
  set(KESTROVA_PCH_OPTIONS "SHELL:-Xclang -fno-pch-timestamp")
endif()
set(KESTROVA_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <optional> <set>
  <sstream> <string> <string_view> <thread> <utility> <variant> <vector>)
# Flags that every GoogleTest object shares with the precompiled header (some libraries bring them to
# some programs only; a header must be compiled with what its users define).
set(KESTROVA_TEST_SHARED_OPTIONS -pthread ${KESTROVA_PCH_OPTIONS})
set(KESTROVA_TEST_SHARED_DEFINITIONS _LARGEFILE64_SOURCE)

# kestrova_pch_checksum(TARGET HEADERS ...): for clang, the checksum file the compiler cache reads in
# place of TARGET's precompiled header: the compiler and the headers as preprocessed now. A change of
# GoogleTest's headers makes CMake configure again and so renews it.
function(kestrova_pch_checksum target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(text "")
  foreach(header ${ARGN})
    string(APPEND text "#include ${header}\n")
  endforeach()
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/${target}_checksum.hxx)
  file(WRITE ${probe} "${text}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -E -P ${probe}
                  OUTPUT_VARIABLE preprocessed RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()  # no checksum: the cache hashes the precompiled header itself
  endif()
  string(SHA256 sum "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}\n${preprocessed}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx.pch.sum "${sum}\n")
  foreach(header gtest/gtest.h gmock/gmock.h)
    find_file(found_${target}_${header} ${header})
    if(found_${target}_${header})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${found_${target}_${header}})
    endif()
  endforeach()
endfunction()

# ---- batched compiles ----
# Most of an object's compile time is the standard library, Qt and GoogleTest headers it reads, the same
# for every source of a target. So a target's C++ sources are compiled in batches: one generated file
# per batch includes a few of them, and the headers are read once per batch. The generated files name
# the sources relative to the top of the checkout (found through its include folder), never by absolute
# path, so the compiler cache still hits from a clone in another folder. A source whose file-local
# names would clash with another's is kept apart with the source property SKIP_UNITY_BUILD_INCLUSION:
# the same name twice stops the compile, but a file-local function of one name and other parameters
# would join another file's overloads silently, so such pairs are kept apart too. KESTROVA_UNITY=OFF
# compiles every source on its own (quicker rebuilds of one changed file).
option(KESTROVA_UNITY "Compile each target's sources in batches" ON)
set(KESTROVA_UNITY_BATCH 8 CACHE STRING "Most sources in one batch")

# kestrova_unity_sources(TARGET OUT SOURCES...): OUT gets SOURCES with the .cpp files replaced by the
# batch files of TARGET; the headers beside the batched sources join OUT (Qt's moc finds its headers
# among a target's sources).
function(kestrova_unity_sources target out)
  set(batched "")
  set(rest "")
  foreach(src ${ARGN})
    get_filename_component(full ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${full})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(KESTROVA_UNITY AND src MATCHES "\\.cpp$" AND NOT skip AND NOT rel MATCHES "^\\.\\./")
      list(APPEND batched ${full})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  # As many batches as the batch size asks for, the sources dealt out evenly in their listed order.
  math(EXPR batches "(${count} + ${KESTROVA_UNITY_BATCH} - 1) / ${KESTROVA_UNITY_BATCH}")
  math(EXPR last "${batches} - 1")
  foreach(b RANGE ${last})
    set(text_${b} "// Generated by CMake: these sources compiled as one.\n")
  endforeach()
  set(i 0)
  foreach(full ${batched})
    math(EXPR b "${i} * ${batches} / ${count}")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${full})
    string(APPEND text_${b} "#include \"${rel}\"\n")
    string(REGEX REPLACE "\\.cpp$" ".h" header ${full})
    if(EXISTS ${header})
      list(APPEND rest ${header})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  foreach(b RANGE ${last})
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity/batch_${b}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text_${b}}" @ONLY)
    list(APPEND rest ${file})
  endforeach()
  set(${out} ${rest} PARENT_SCOPE)
endfunction()

# kestrova_automoc(TARGET): Qt's moc runs on TARGET's sources, through moc_without_includes.sh (moc
# without the include folders, which it would only read for macros).
function(kestrova_automoc target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOMOC_EXECUTABLE ${PROJECT_BINARY_DIR}/moc_without_includes.sh)
endfunction()

# What every test gets from CTest: the top of the checkout (tests find the programs beside themselves),
# a lock folder of the build for the serial ports' lock files, so no test writes into /run/lock, and
# the leak check's suppressions of memory that is not ours (tests/lsan.supp; the sanitizer build only
# reads them).
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-locks)
set(KESTROVA_TEST_ENV KESTROVA_SOURCE_DIR=${PROJECT_SOURCE_DIR} KESTROVA_LOCK_DIR=${PROJECT_BINARY_DIR}/test-locks
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0)
# The ThreadSanitizer build: every report, of a test program or of a program it starts (KestrovaSrv
# writes its standard error to a file of the test's), goes to tsan-reports/report.<pid> in the build
# folder; a test program that reported ends with exit status 66. Nothing is suppressed.
if(KESTROVA_SANITIZE STREQUAL "thread")
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tsan-reports)
  list(APPEND KESTROVA_TEST_ENV TSAN_OPTIONS=log_path=${PROJECT_BINARY_DIR}/tsan-reports/report:second_deadlock_stack=1)
endif()

# kestrova_library(NAME [QT] [SEPARATE] SOURCES ... [LIBS ...])
# A static library rooted at the top of the checkout, so includes read "db/schema.h".
# QT: a Qt target (moc runs on its sources).
# SEPARATE: every source compiled on its own, for a folder of panes whose files each hold file-local
# names of the same pattern (kFields, namedButton, ...), which batches would clash or silently join.
function(kestrova_library name)
  cmake_parse_arguments(ARG "QT;SEPARATE" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_SEPARATE)
    set(sources ${ARG_SOURCES})
  else()
    kestrova_unity_sources(${name} sources ${ARG_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(ARG_QT)
    kestrova_automoc(${name})
  endif()
endfunction()

# kestrova_program(NAME [QT] SOURCES ... [LIBS ...]): a program in build/bin.
function(kestrova_program name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  kestrova_unity_sources(${name} sources ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_QT)
    kestrova_automoc(${name})
  endif()
endfunction()

# kestrova_test_pch(): the object library that carries the GoogleTest programs' precompiled header,
# made at the first GoogleTest program, with the compile settings of every one of them.
function(kestrova_test_pch)
  if(TARGET kestrova_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/kestrova_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The GoogleTest programs' precompiled header is made with this object.\n")
  add_library(kestrova_test_pch OBJECT ${source})
  target_include_directories(kestrova_test_pch PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(kestrova_test_pch PRIVATE ${KESTROVA_WARNINGS} ${KESTROVA_TEST_SHARED_OPTIONS}
                                                   $<$<CONFIG:Release>:-O1>)
  target_compile_definitions(kestrova_test_pch PRIVATE ${KESTROVA_TEST_SHARED_DEFINITIONS})
  target_link_libraries(kestrova_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(kestrova_test_pch PRIVATE ${KESTROVA_TEST_PCH_HEADERS})
  kestrova_pch_checksum(kestrova_test_pch ${KESTROVA_TEST_PCH_HEADERS})
endfunction()

# kestrova_test(NAME SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINITIONS ...] [DEPENDS ...] [LABELS ...] [ENV ...]
#               [ALONE regex] [COST n] [FIRST regex] [SCALE regex])
# A GoogleTest program with the tests' support library (tests/support), its cases run by CTest a few of
# one suite to a process, those matching ALONE each in its own (see kestrova_test_cases); cases matching
# SCALE (a million rows, tens of megabytes) each in its own too, with the label "scale", so that
# `ctest -LE scale` leaves them out. DEPENDS names the programs it starts. Nothing at all without
# KESTROVA_UNIT_TESTS.
function(kestrova_test name)
  if(NOT KESTROVA_UNIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "ALONE;COST;FIRST;SCALE" "SOURCES;LIBS;INCLUDES;DEFINITIONS;DEPENDS;LABELS;ENV" ${ARGN})
  kestrova_unity_sources(${name} sources ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS} ${KESTROVA_TEST_SHARED_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${KESTROVA_TEST_SHARED_DEFINITIONS} ${ARG_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrova_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Test code itself needs no full optimisation; the code under test keeps it. Saves CI compile time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  kestrova_test_pch()
  target_precompile_headers(${name} REUSE_FROM kestrova_test_pch)
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  kestrova_test_cases(${name} ALONE "${ARG_ALONE}" COST "${ARG_COST}" FIRST "${ARG_FIRST}" SCALE "${ARG_SCALE}"
                      ENVIRONMENT ${KESTROVA_TEST_ENV} ${ARG_ENV} LABELS ${ARG_LABELS})
endfunction()

# kestrova_qt_test(NAME SOURCES ... [LIBS ...] [INCLUDES ...] [DEPENDS ...] [ENV ...] [LABELS ...] [PARTS n])
# A Qt Test program with the tests' support library, run on the offscreen platform with the label "gui"
# and LABELS ("scale" for a program of cases at scale): one CTest test, or with PARTS n tests
# "NAME (1 of n)" ... that share its test functions out in their order (listed from the built program),
# for a program whose cases take long on a loaded machine.
set(KESTROVA_LIST_QT_CASES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kestrova_list_qt_cases.cmake)
function(kestrova_qt_test name)
  cmake_parse_arguments(ARG "" "PARTS" "SOURCES;LIBS;INCLUDES;DEPENDS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kestrova_automoc(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrova_test_support Qt6::Test Qt6::Widgets)
  # As for the GoogleTest programs: the test code itself needs no full optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(env ${KESTROVA_TEST_ENV} QT_QPA_PLATFORM=offscreen ${ARG_ENV})
  set(labels gui ${ARG_LABELS})
  # A case at scale may take minutes on a loaded machine: Qt Test's own bound of a test function
  # (300 s) would end it before the bound every test has (900 s, scripts/test.sh).
  if("scale" IN_LIST ARG_LABELS)
    list(APPEND env QTEST_FUNCTION_TIMEOUT=840000)
  endif()
  if(ARG_PARTS)
    kestrova_qt_test_parts(${name} ${ARG_PARTS} "${env}" "${labels}")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # Each is a whole program of cases that mostly wait on the event loop: started among the first, as
  # the server's end-to-end cases are (COST 20).
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${labels}" COST 20)
endfunction()

# kestrova_qt_test_parts(NAME PARTS ENV LABELS): the CTest tests of the Qt Test program NAME in PARTS
# parts, as kestrova_list_qt_cases.cmake writes them once the program is built.
function(kestrova_qt_test_parts name parts env labels)
  set(text "set(name [==[${name}]==])\n")
  string(APPEND text "set(program [==[$<TARGET_FILE:${name}>]==])\n")
  string(APPEND text "set(working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
  string(APPEND text "set(parts [==[${parts}]==])\n")
  string(APPEND text "set(environment [==[${env}]==])\n")
  string(APPEND text "set(labels [==[${labels}]==])\n")
  kestrova_listed_tests(${name} parts ${KESTROVA_LIST_QT_CASES_SCRIPT} "${text}"
                        "Listing the test functions of ${name}")
endfunction()

# kestrova_listed_tests(NAME KIND SCRIPT SETTINGS COMMENT): CTest tests of the test program NAME that
# depend on what the built program holds (its cases, its test functions). Once NAME is built, SCRIPT
# runs (cmake -D settings=FILE -D output=FILE -P SCRIPT) on a file of SETTINGS (CMake commands,
# generator expressions allowed) and writes the tests into <NAME>_<KIND>.cmake, which CTest includes;
# before that, a test says the program is not built.
function(kestrova_listed_tests name kind script settings_text comment)
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(settings ${dir}/${name}_${kind}_settings.cmake)
  set(tests ${dir}/${name}_${kind}.cmake)
  set(include ${dir}/${name}_${kind}_include.cmake)
  file(GENERATE OUTPUT ${settings} CONTENT "${settings_text}")
  add_custom_command(
    OUTPUT ${tests}
    COMMAND ${CMAKE_COMMAND} -D settings=${settings} -D output=${tests} -P ${script}
    DEPENDS ${name} ${settings} ${script}
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${name}_${kind} ALL DEPENDS ${tests})
  file(WRITE ${include}
       "if(EXISTS [==[${tests}]==])\n  include([==[${tests}]==])\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# kestrova_script_test(NAME SCRIPT [ARGS ...] [LABELS ...] [TIMEOUT seconds])
# A test that is a shell script of this folder, run by bash with ARGS (generator expressions such as
# $<TARGET_FILE_DIR:KestrovaSrv> name programs); registered with every configuration, GoogleTest or not.
function(kestrova_script_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ARGS;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${ARG_ARGS})
  # The environment is a list of its own: set apart, so that its entries stay one value.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${KESTROVA_TEST_ENV}")
  # A script that cannot run here (one that needs root) says so and exits 77.
  set(props SKIP_RETURN_CODE 77)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES ${props})
endfunction()
