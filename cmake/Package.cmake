# The framework as a package (component sdk): what someone writing an
# effect of their own installs, for every target into one prefix:
#   include/ostrel/framework/      the headers
#   lib/ostrel/PLATFORM/           the framework library, and ostrel-check
#                                  for that platform
#   lib/cmake/Ostrel/              the CMake package: find_package(Ostrel)
#                                  gives Ostrel::framework, ostrel_add_plugin
#                                  and ostrel_add_check; the plug-in support
#                                  files and toolchain files beside it
#   lib/pkgconfig/ostrel-PLATFORM.pc   for builds without CMake (ostrel.pc
#                                  for the machine that builds)
#   bin/ostrel-new-effect          the starter, with its templates in
#                                  share/ostrel/starter
# PLATFORM is linux-x86_64, linux-i686, windows-x86 or windows-x64: each
# target's build installs its own part, and the package picks the part for
# the build that finds it.
include(CMakePackageConfigHelpers)
ostrel_platform(OSTREL_PLATFORM)
set(package lib/cmake/Ostrel)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/include/ostrel DESTINATION include
        COMPONENT sdk)
install(TARGETS ostrel_framework ostrel_record EXPORT OstrelTargets
        ARCHIVE DESTINATION lib/ostrel/${OSTREL_PLATFORM} COMPONENT sdk)
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${package}/${OSTREL_PLATFORM}
        COMPONENT sdk)
if(TARGET ostrel-check)
  install(TARGETS ostrel-check DESTINATION lib/ostrel/${OSTREL_PLATFORM} COMPONENT sdk)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/package/OstrelConfig.cmake.in
               ${PROJECT_BINARY_DIR}/package/OstrelConfig.cmake @ONLY)
# Every target's part shares one package, so its version does not depend on
# the word size of whoever asks.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/OstrelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/OstrelConfig.cmake
              ${PROJECT_BINARY_DIR}/package/OstrelConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/OstrelPlugin.cmake
              ${CMAKE_CURRENT_LIST_DIR}/OstrelCheckNotes.cmake
              ${CMAKE_CURRENT_LIST_DIR}/plugin.def
              ${CMAKE_CURRENT_LIST_DIR}/plugin-exports.map
              ${CMAKE_CURRENT_LIST_DIR}/toolchain-linux32.cmake
              ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake
              ${OSTREL_PLUGIN_RUNTIME}
              ${OSTREL_PLUGIN_RESOURCE}
        DESTINATION ${package} COMPONENT sdk)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh DESTINATION ${package}
        COMPONENT sdk)

# pkg-config: the flags, and where the plug-in support files are (a build
# without CMake compiles plugin_runtime.cpp into the plug-in and exports its
# entry as plugin-exports.map or plugin.def says).
set(OSTREL_PC_LIBDIR lib/ostrel/${OSTREL_PLATFORM})
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/ostrel.pc.in
               ${PROJECT_BINARY_DIR}/package/ostrel-${OSTREL_PLATFORM}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ostrel-${OSTREL_PLATFORM}.pc DESTINATION lib/pkgconfig
        COMPONENT sdk)
if(NOT CMAKE_CROSSCOMPILING)
  install(FILES ${PROJECT_BINARY_DIR}/package/ostrel-${OSTREL_PLATFORM}.pc DESTINATION lib/pkgconfig
          RENAME ostrel.pc COMPONENT sdk)
endif()

install(PROGRAMS ${PROJECT_SOURCE_DIR}/starter/ostrel-new-effect DESTINATION bin COMPONENT sdk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/starter/template/ DESTINATION share/ostrel/starter
        COMPONENT sdk)
