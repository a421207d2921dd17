# Test support shared by every target: GoogleTest (Debian's library where
# the build is for this machine, built from the sources Debian ships for
# cross targets), the wine session that Windows targets run their tests in,
# and ostrel_add_test().

if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# Windows targets share one wine session for the whole run (OstrelPlugin.cmake).
ostrel_wine_session()

# The native build's test programs run a second time under valgrind
# memcheck, as tests of their own labelled "memcheck" (the memcheck test
# preset runs those, the native one the rest): the shipped, optimised
# binaries are the ones checked, and no build of their own is needed. Any
# memory error or leak fails the test (blocks still reachable at exit, the
# runtimes' own, are allowed, and so are the leaks of Debian's libraries
# that valgrind.supp names). Where an uninitialised value came from is
# not tracked: --track-origins=yes makes every run half as fast again, and
# is worth adding only while chasing such a value.
if(NOT CMAKE_CROSSCOMPILING AND NOT OSTREL_SANITIZE)
  find_program(OSTREL_VALGRIND_PROGRAM valgrind)
endif()
if(OSTREL_VALGRIND_PROGRAM)
  set(OSTREL_VALGRIND_COMMAND ${OSTREL_VALGRIND_PROGRAM} --quiet --error-exitcode=99
      --leak-check=full --show-leak-kinds=definite,indirect,possible
      --errors-for-leak-kinds=definite,indirect,possible
      --suppressions=${CMAKE_CURRENT_LIST_DIR}/valgrind.supp)
  # What a test that starts the tools puts before their command to run them
  # under memcheck too.
  list(JOIN OSTREL_VALGRIND_COMMAND " " OSTREL_VALGRIND_LAUNCHER)
endif()

# ostrel_add_test(NAME name COMMAND target-or-program args...
#                 [ENVIRONMENT VAR=value...] [PROPERTIES name value...]
#                 [NO_MEMCHECK])
# Cross targets run through CMAKE_CROSSCOMPILING_EMULATOR, which CMake adds
# for executable targets; Windows tests also join the wine session. Where
# valgrind is, a test of a program built here gets its memcheck twin,
# memcheck.NAME, with the same properties, unless NO_MEMCHECK (a benchmark,
# say) says it is pointless.
function(ostrel_add_test)
  cmake_parse_arguments(T "NO_MEMCHECK" "NAME" "COMMAND;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}" ${T_PROPERTIES})
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED ostrel-wine)
  endif()
  list(POP_FRONT T_COMMAND program)
  if(OSTREL_VALGRIND_PROGRAM AND TARGET ${program} AND NOT T_NO_MEMCHECK)
    add_test(NAME memcheck.${T_NAME}
             COMMAND ${OSTREL_VALGRIND_COMMAND} $<TARGET_FILE:${program}> ${T_COMMAND})
    list(APPEND T_ENVIRONMENT "OSTREL_TOOL_LAUNCHER=${OSTREL_VALGRIND_LAUNCHER} ")
    set_tests_properties(memcheck.${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}"
                                                       LABELS memcheck ${T_PROPERTIES})
  endif()
endfunction()

# ostrel_add_parted_test(NAME name COMMAND gtest-program args...
#                        [ALONE Suite.Case...])
# A GoogleTest program that is much of a target's run, as four tests of a
# quarter of its cases each (name.0 to name.3), which ctest starts first,
# two at a time: two halves would not share out its few long cases evenly.
# Each case named ALONE, one of the longest, is a test of its own
# (name.Case), so that no quarter draws two of them.
function(ostrel_add_parted_test)
  cmake_parse_arguments(T "" "NAME" "COMMAND;ALONE" ${ARGN})
  set(parts 4)
  math(EXPR last "${parts} - 1")
  set(rest "")
  foreach(case IN LISTS T_ALONE)
    string(REGEX REPLACE "^.*\\." "" short ${case})
    # (A case renamed would leave its filter nothing to run.)
    ostrel_add_test(NAME ${T_NAME}.${short} COMMAND ${T_COMMAND} --gtest_filter=${case}
                    PROPERTIES COST 1000 FAIL_REGULAR_EXPRESSION "Running 0 tests")
    string(APPEND rest ":${case}")
  endforeach()
  if(rest)
    string(SUBSTRING ${rest} 1 -1 rest)
    set(rest --gtest_filter=-${rest})
  endif()
  foreach(part RANGE ${last})
    ostrel_add_test(NAME ${T_NAME}.${part} COMMAND ${T_COMMAND} ${rest} PROPERTIES COST 1000
                    ENVIRONMENT GTEST_TOTAL_SHARDS=${parts} GTEST_SHARD_INDEX=${part})
  endforeach()
endfunction()
