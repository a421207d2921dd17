# The framework as a package (component sdk): what someone writing an
# effect of their own installs, once, for every target:
#   share/ostrel/framework/        the framework: its headers (under
#                                  include/ostrel/framework) and sources,
#                                  which each plug-in compiles for its own
#                                  target
#   share/cmake/Ostrel/            the CMake package: find_package(Ostrel)
#                                  gives Ostrel::framework, ostrel_add_plugin,
#                                  ostrel_add_check and ostrel_add_unit_test;
#                                  the plug-in support files and the
#                                  toolchain files beside it
#   share/pkgconfig/ostrel.pc      for builds without CMake
#   bin/ostrel-new-effect          the starter, with its templates in
#                                  share/ostrel/starter
# Nothing in it depends on the target or on the build that installs it. The
# headers stay out of PREFIX/include: a cross compiler given /usr/include
# would take the machine's C library headers for its own.
include(CMakePackageConfigHelpers)
set(package share/cmake/Ostrel)
set(sources share/ostrel/framework)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/include/ostrel DESTINATION ${sources}/include
        COMPONENT sdk)
get_target_property(framework_sources ostrel_framework SOURCES)
list(TRANSFORM framework_sources PREPEND ${PROJECT_SOURCE_DIR}/framework/)
install(FILES ${framework_sources} ${OSTREL_PLUGIN_RUNTIME} DESTINATION ${sources}/src COMPONENT sdk)

# The package names the sources it compiles into a plug-in.
list(TRANSFORM framework_sources REPLACE ".*/" "")
set(OSTREL_FRAMEWORK_SOURCES ${framework_sources})
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/OstrelConfig.cmake.in
               ${PROJECT_BINARY_DIR}/package/OstrelConfig.cmake @ONLY)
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
              ${OSTREL_PLUGIN_RESOURCE}
        DESTINATION ${package} COMPONENT sdk)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh DESTINATION ${package}
        COMPONENT sdk)

# pkg-config: the flags, and the sources a build without CMake compiles
# into the plug-in, with the file that says what it exports.
list(JOIN framework_sources " " OSTREL_PC_SOURCES)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/ostrel.pc.in ${PROJECT_BINARY_DIR}/package/ostrel.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ostrel.pc DESTINATION share/pkgconfig COMPONENT sdk)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/starter/ostrel-new-effect DESTINATION bin COMPONENT sdk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/starter/template/ DESTINATION share/ostrel/starter
        COMPONENT sdk)
