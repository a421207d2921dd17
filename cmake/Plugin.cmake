# ostrel_add_plugin(<target> OUTPUT_NAME <file name without suffix>
#                   SOURCES <files...> [LIBRARIES <targets...>])
# A plug-in library: it exports only `main` (the sources define pluginMain,
# see framework/plugin_main.h), links its C++ runtime in so that a host
# needs nothing beside it, brings its own small runtime support
# (framework/plugin_runtime.cpp), ships without symbols, and is
# reproducible: the same source gives the same bytes in any build folder.
set(OSTREL_PLUGIN_SUPPORT ${CMAKE_CURRENT_LIST_DIR})

function(ostrel_add_plugin target)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES} ${PROJECT_SOURCE_DIR}/framework/plugin_runtime.cpp)
  target_link_libraries(${target} PRIVATE ostrel_record ostrel_options ostrel_plugin_code
                                          ${P_LIBRARIES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${P_OUTPUT_NAME})
  target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  if(WIN32)
    # The toolchain links statically; the definition file names the export.
    # No link time stamp, so that two builds of the same source give the
    # same bytes (the linker still writes a correct checksum).
    target_sources(${target} PRIVATE ${OSTREL_PLUGIN_SUPPORT}/plugin.def)
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  else()
    set(map ${OSTREL_PLUGIN_SUPPORT}/plugin-exports.map)
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${map} -static-libstdc++ -static-libgcc)
    # A sanitized plug-in takes the sanitizer's runtime from the host
    # program; any other must need nothing it does not bring.
    if(NOT OSTREL_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
