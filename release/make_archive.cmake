# Makes one release archive: a folder holding the plug-in under the name a
# host shows, the user guide, the licence, the pictures, any programs, and
# SHA256SUMS of all of them, packed as .zip (Windows) or .tar.gz (Linux).
#   cmake -DPLUGIN=file -DPLUGIN_NAME=tessaro.dll -DARCHIVE=path/name.zip
#         -DFILES=guide;licence;pictures... [-DPROGRAMS=tools...] -P make_archive.cmake
# Entries carry one fixed time, so only their contents tell archives apart.
foreach(required PLUGIN PLUGIN_NAME ARCHIVE FILES)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make_archive.cmake: ${required} is not set")
  endif()
endforeach()

get_filename_component(archive_dir "${ARCHIVE}" DIRECTORY)
get_filename_component(archive_name "${ARCHIVE}" NAME)
string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" folder "${archive_name}")
if(archive_name MATCHES "\\.zip$")
  set(format zip)
else()
  set(format gnutar)
endif()

set(stage "${archive_dir}/${folder}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY_FILE "${PLUGIN}" "${stage}/${PLUGIN_NAME}")
set(names ${PLUGIN_NAME})
foreach(file IN LISTS FILES PROGRAMS)
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${stage}/${name}")
  list(APPEND names ${name})
endforeach()

set(sums "")
foreach(name IN LISTS names)
  file(SHA256 "${stage}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")

set(entries "")
foreach(name IN LISTS names ITEMS SHA256SUMS)
  list(APPEND entries "${folder}/${name}")
endforeach()
file(REMOVE "${ARCHIVE}")
if(format STREQUAL "gnutar")
  set(compress z)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar "cf${compress}" "${archive_name}" --format=${format}
          "--mtime=2026-01-01 00:00:00 UTC" -- ${entries}
  WORKING_DIRECTORY "${archive_dir}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "make_archive.cmake: could not pack ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${stage}")
