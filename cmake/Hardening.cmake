# Host-side code reads files and drives plug-ins it cannot trust: on Linux,
# its Release builds get the checks Debian builds its own packages with
# (checked string and memory functions, a read-only table of imports bound
# at start). Included by the folders of host-side code, for their targets.
if(NOT WIN32 AND NOT OSTREL_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
  add_link_options($<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
endif()
