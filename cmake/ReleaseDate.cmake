# The release date of PROJECT_VERSION, read from its entry in CHANGELOG.md
# ("## [1.0.0.1] - 2026-12-13"): a version the changelog does not name is a
# configuration error. Sets
#   OSTREL_RELEASE_DATE   2026-12-13
#   OSTREL_RELEASE_EPOCH  seconds since 1970 at midnight UTC of that day, the
#                         SOURCE_DATE_EPOCH of everything dated in a release
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md entry
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT entry)
  message(FATAL_ERROR "CHANGELOG.md has no entry '## [${PROJECT_VERSION}] - YYYY-MM-DD' "
                      "for the version project() names")
endif()
string(REGEX MATCH "([0-9]+)-([0-9]+)-([0-9]+)$" OSTREL_RELEASE_DATE "${entry}")
set(year ${CMAKE_MATCH_1})
math(EXPR month "1${CMAKE_MATCH_2} - 100")  # without the leading zero
math(EXPR day "1${CMAKE_MATCH_3} - 100")

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, by
# counting from 1 March 0000 so that the leap day ends a year.
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR shifted "${month} + 9")
else()
  math(EXPR shifted "${month} - 3")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
     "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR OSTREL_RELEASE_EPOCH "${days} * 86400")
