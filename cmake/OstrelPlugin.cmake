# Plug-in binaries of the Ostrel framework, for this project and for any
# other that finds the installed package (find_package(Ostrel)).
#
# ostrel_add_plugin(<target> SOURCES <files...>
#                   [OUTPUT_NAME <file name without suffix>]  (default: <target>)
#                   [INSTALL_NAME <name hosts show>]          (default: OUTPUT_NAME)
#                   [LIBRARIES <targets...>]
#                   [PRODUCT_NAME <text>] [DESCRIPTION <text>] [COMPANY <text>]
#                   [VERSION <a.b.c.d>]                       (default: PROJECT_VERSION)
#                   [INSTALL_COMPONENT <component>]           (default: plugin)
#                   [NO_INSTALL])
#   A plug-in library on the framework (Ostrel::framework is linked in). Its
#   sources define pluginMain (ostrel/framework/plugin_entry.h does it in one
#   line), and the library:
#   - exports that entry as "main" and nothing else;
#   - carries its C++ runtime and the framework's runtime support, so that a
#     host needs nothing beside it and unloading it leaves nothing behind;
#   - is built without exceptions, and ships without symbols;
#   - is reproducible: the same sources give the same bytes in any folder;
#   - on Windows carries a version resource made from the arguments;
#   - installs as <INSTALL_NAME> (.so or .dll) into the folder the platform's
#     hosts scan under the prefix: lib/lxvst on Linux, plugins on Windows
#     (OSTREL_PLUGIN_INSTALL_DIR chooses another).
#
# ostrel_add_check(<target> [STRICTNESS <1-10>]     (default: 10)
#                  [NOTES_FAIL])
#   A test, <target>.check, that puts the plug-in through ostrel-check with
#   the timing checks left out: the installed package's ostrel-check (or the
#   one on the PATH), a Linux x86_64 program that takes a plug-in of any
#   target, running one of another word size or of Windows in its bridge.
#   After a ctest run that included it, the check's NOTE lines (what is no
#   fault but worth knowing, such as an identifier left as a placeholder)
#   are printed, also when it passes; with NOTES_FAIL a NOTE fails the test.
#   The printing is ctest's post-test command, in a CTestCustom.cmake that
#   this writes into the top build folder unless the project has one of its
#   own there.
#
# ostrel_add_unit_test(<target> SOURCES <files...> [LIBRARIES <targets...>])
#   A test program on the framework (Ostrel::framework is linked in), and a
#   test, <target>, that runs it: under qemu for Linux i686 and under wine
#   for Windows, as the toolchain files set up. It passes when the program
#   returns 0.
#
# ostrel_platform(<variable>)
#   The platform a build is for: linux-x86_64, linux-i686, windows-x86 or
#   windows-x64.

# The support files: where the package installs them (the runtime with the
# framework's sources); a project that keeps them elsewhere sets these
# before including this file.
if(NOT OSTREL_PLUGIN_RUNTIME)
  get_filename_component(OSTREL_PLUGIN_RUNTIME
                         ${CMAKE_CURRENT_LIST_DIR}/../../ostrel/framework/src/plugin_runtime.cpp ABSOLUTE)
endif()
if(NOT OSTREL_PLUGIN_RESOURCE)
  set(OSTREL_PLUGIN_RESOURCE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)
endif()
set(OSTREL_PLUGIN_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/plugin-exports.map)
set(OSTREL_PLUGIN_DEF ${CMAKE_CURRENT_LIST_DIR}/plugin.def)
set(OSTREL_WINE_SESSION ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh)
set(OSTREL_CHECK_NOTES ${CMAKE_CURRENT_LIST_DIR}/OstrelCheckNotes.cmake)

function(ostrel_platform variable)
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(platform windows-x86)
    else()
      set(platform windows-x64)
    endif()
  else()
    set(platform linux-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(${variable} ${platform} PARENT_SCOPE)
endfunction()

# The version resource of a Windows plug-in, from the arguments.
function(_ostrel_version_resource target file)
  cmake_parse_arguments(R "" "PRODUCT_NAME;DESCRIPTION;COMPANY;VERSION" "" ${ARGN})
  string(REPLACE "." ";" parts "${R_VERSION}.0.0.0")
  list(SUBLIST parts 0 4 parts)
  list(JOIN parts "," OSTREL_RC_VERSION_COMMAS)
  list(JOIN parts "." OSTREL_RC_VERSION)
  set(OSTREL_RC_FILE "${file}")
  set(OSTREL_RC_PRODUCT "${R_PRODUCT_NAME}")
  set(OSTREL_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(OSTREL_RC_COMPANY_LINE "")
  if(R_COMPANY)
    set(OSTREL_RC_COMPANY_LINE "VALUE \"CompanyName\",      \"${R_COMPANY}\"")
  endif()
  configure_file(${OSTREL_PLUGIN_RESOURCE} ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()

function(ostrel_add_plugin target)
  cmake_parse_arguments(P "NO_INSTALL"
                        "OUTPUT_NAME;INSTALL_NAME;PRODUCT_NAME;DESCRIPTION;COMPANY;VERSION;INSTALL_COMPONENT"
                        "SOURCES;LIBRARIES" ${ARGN})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${target})
  endif()
  if(NOT P_INSTALL_NAME)
    set(P_INSTALL_NAME ${P_OUTPUT_NAME})
  endif()
  if(NOT P_VERSION)
    set(P_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT P_PRODUCT_NAME)
    set(P_PRODUCT_NAME ${P_INSTALL_NAME})
  endif()
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION ${P_INSTALL_NAME})
  endif()
  if(NOT P_INSTALL_COMPONENT)
    set(P_INSTALL_COMPONENT plugin)
  endif()
  add_library(${target} MODULE ${P_SOURCES} ${OSTREL_PLUGIN_RUNTIME})
  target_link_libraries(${target} PRIVATE Ostrel::framework ${P_LIBRARIES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${P_OUTPUT_NAME}
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  # Nothing in a plug-in throws; without exception support the runtime
  # linked in stays small and allocates nothing when the library loads.
  # Release builds name no folder of the machine that built them.
  target_compile_options(${target} PRIVATE -fno-exceptions
    $<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build>)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  if(WIN32)
    # The toolchain links statically; the definition file names the export.
    # No link time stamp, so that two builds of the same source give the
    # same bytes (the linker still writes a correct checksum).
    target_sources(${target} PRIVATE ${OSTREL_PLUGIN_DEF})
    target_link_options(${target} PRIVATE -static -Wl,--no-insert-timestamp)
    _ostrel_version_resource(${target} ${P_INSTALL_NAME}.dll PRODUCT_NAME "${P_PRODUCT_NAME}"
                             DESCRIPTION "${P_DESCRIPTION}" COMPANY "${P_COMPANY}"
                             VERSION "${P_VERSION}")
    set(suffix .dll)
    set(folder plugins)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${OSTREL_PLUGIN_EXPORTS}
                                          -static-libstdc++ -static-libgcc)
    # A sanitized plug-in takes the sanitizer's runtime from the host
    # program; any other must need nothing it does not bring.
    if(NOT OSTREL_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${OSTREL_PLUGIN_EXPORTS})
    set(suffix .so)
    set(folder lib/lxvst)
  endif()
  if(NOT P_NO_INSTALL)
    if(NOT OSTREL_PLUGIN_INSTALL_DIR)
      set(OSTREL_PLUGIN_INSTALL_DIR ${folder})
    endif()
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${OSTREL_PLUGIN_INSTALL_DIR}
            RENAME ${P_INSTALL_NAME}${suffix} COMPONENT ${P_INSTALL_COMPONENT})
  endif()
endfunction()

# The wine session the tests of a Windows build share: one prefix in the
# build folder and one server kept up for the whole run, whose output goes to
# a file (a server holding ctest's pipe would keep a test from ending).
function(ostrel_wine_session)
  get_property(done GLOBAL PROPERTY OSTREL_WINE_SESSION)
  if(done OR NOT WIN32 OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set_property(GLOBAL PROPERTY OSTREL_WINE_SESSION ON)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR -1 loader)
  add_test(NAME wine.start COMMAND ${OSTREL_WINE_SESSION} start ${CMAKE_BINARY_DIR}/wineprefix
                                   ${loader})
  add_test(NAME wine.stop COMMAND ${OSTREL_WINE_SESSION} stop ${CMAKE_BINARY_DIR}/wineprefix)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP ostrel-wine)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP ostrel-wine)
endfunction()

# ctest's post-test command prints the NOTE lines of every check's report.
function(_ostrel_print_check_notes report)
  set_property(GLOBAL APPEND PROPERTY OSTREL_CHECK_REPORTS ${report})
  get_property(reports GLOBAL PROPERTY OSTREL_CHECK_REPORTS)
  set(custom ${CMAKE_BINARY_DIR}/CTestCustom.cmake)
  set(mark "# Written by ostrel_add_check.")
  if(EXISTS ${custom})
    file(STRINGS ${custom} first LIMIT_COUNT 1)
    if(NOT first STREQUAL mark)
      return()
    endif()
  endif()
  # (The command is an element of a list: the reports are joined by |.)
  list(JOIN reports "|" reports)
  file(WRITE ${custom} "${mark}\nlist(APPEND CTEST_CUSTOM_POST_TEST \"\\\"${CMAKE_COMMAND}\\\" "
                       "\\\"-DREPORTS=${reports}\\\" -P \\\"${OSTREL_CHECK_NOTES}\\\"\")\n")
endfunction()

function(ostrel_add_check target)
  cmake_parse_arguments(C "NOTES_FAIL" "STRICTNESS" "" ${ARGN})
  if(NOT C_STRICTNESS)
    set(C_STRICTNESS 10)
  endif()
  # This project's own checker is built for each target and runs under the
  # target's emulator; the installed one takes every target as it is.
  if(TARGET ostrel-check)
    set(checker ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:ostrel-check>)
  elseif(OSTREL_CHECKER)
    set(checker ${OSTREL_CHECKER})
  else()
    message(WARNING "ostrel_add_check(${target}): no ostrel-check found (install the tools, or \
put the folder that holds it on the PATH)")
    return()
  endif()
  # The report is named relative to the test's folder, which a Windows
  # checker under wine reaches as its current folder.
  add_test(NAME ${target}.check
           COMMAND ${checker} --strictness ${C_STRICTNESS} --no-timing --json ${target}.check.json
                   $<TARGET_FILE:${target}>)
  if(C_NOTES_FAIL)
    set_tests_properties(${target}.check PROPERTIES FAIL_REGULAR_EXPRESSION "\nNOTE  ")
  endif()
  _ostrel_print_check_notes(${CMAKE_CURRENT_BINARY_DIR}/${target}.check.json)
  if(WIN32 AND TARGET ostrel-check)
    ostrel_wine_session()
    set_tests_properties(${target}.check PROPERTIES FIXTURES_REQUIRED ostrel-wine)
  endif()
endfunction()

function(ostrel_add_unit_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE Ostrel::framework ${T_LIBRARIES})
  # (A test names its program by target, so it runs under the emulator.)
  add_test(NAME ${target} COMMAND ${target})
  if(WIN32)
    ostrel_wine_session()
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED ostrel-wine)
  endif()
endfunction()
