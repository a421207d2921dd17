# Test support shared by every target: GoogleTest built from the sources
# Debian ships (so each target gets its own build), the wine session that
# Windows targets run their tests in, and ostrel_add_test().

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Windows targets share one wine session for the whole run (OstrelPlugin.cmake).
ostrel_wine_session()

# Under OSTREL_VALGRIND every test program runs in memcheck, which fails
# the test on any memory error or leak (blocks still reachable at exit, the
# runtimes' own, are allowed, and so are the leaks of Debian's libraries
# that valgrind.supp names). Where an uninitialised value came from is
# not tracked: --track-origins=yes makes every run half as fast again, and
# is worth adding only while chasing such a value.
set(OSTREL_VALGRIND_COMMAND valgrind --quiet --error-exitcode=99 --leak-check=full
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
    --suppressions=${CMAKE_CURRENT_LIST_DIR}/valgrind.supp)

# ostrel_add_test(NAME name COMMAND target-or-program args...)
# Cross targets run through CMAKE_CROSSCOMPILING_EMULATOR, which CMake adds
# for executable targets; Windows tests also join the wine session.
function(ostrel_add_test)
  cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGN})
  list(GET T_COMMAND 0 program)
  if(OSTREL_VALGRIND AND TARGET ${program})
    list(REMOVE_AT T_COMMAND 0)
    set(T_COMMAND ${OSTREL_VALGRIND_COMMAND} $<TARGET_FILE:${program}> ${T_COMMAND})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED ostrel-wine)
  endif()
endfunction()

# ostrel_add_parted_test(NAME name COMMAND gtest-program args...)
# A GoogleTest program that is much of a target's run, as four tests of a
# quarter of its cases each (name.0 to name.3), which ctest starts first,
# two at a time: two halves would not share out its few long cases evenly.
function(ostrel_add_parted_test)
  cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGN})
  set(parts 4)
  math(EXPR last "${parts} - 1")
  foreach(part RANGE ${last})
    ostrel_add_test(NAME ${T_NAME}.${part} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME}.${part} PROPERTIES ENVIRONMENT
                         "GTEST_TOTAL_SHARDS=${parts};GTEST_SHARD_INDEX=${part}" COST 1000)
  endforeach()
endfunction()
