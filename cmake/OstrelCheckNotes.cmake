# Run by ctest after the tests (CTestCustom.cmake, which ostrel_add_check
# writes): the NOTE lines of every plug-in check that ran, which ctest would
# otherwise show only for a test that fails. Each check's report is read
# once and removed, so a later run that leaves the check out shows none.
#   cmake "-DREPORTS=<report>|<report>..." -P OstrelCheckNotes.cmake
string(REPLACE "|" ";" reports "${REPORTS}")
foreach(report IN LISTS reports)
  if(NOT EXISTS "${report}")
    continue()
  endif()
  file(READ "${report}" json)
  file(REMOVE "${report}")
  get_filename_component(test "${report}" NAME)
  string(REGEX REPLACE "\\.json$" "" test "${test}")
  string(JSON count ERROR_VARIABLE unreadable LENGTH "${json}" checks)
  if(unreadable OR count EQUAL 0)
    continue()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON result GET "${json}" checks ${i} result)
    if(result STREQUAL "NOTE")
      string(JSON name GET "${json}" checks ${i} name)
      string(JSON detail GET "${json}" checks ${i} detail)
      execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${test}: NOTE  ${name}  ${detail}")
    endif()
  endforeach()
endforeach()
