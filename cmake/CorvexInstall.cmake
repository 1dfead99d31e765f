# cmake --install: libcorvex, libtrivex (with the stand-ins of the application's
# libraries it is built on) and their headers under the prefix, a CMake package
# (find_package(Corvex), targets Corvex::corvex and, as component trivex,
# Corvex::trivex) and a pkg-config file for libcorvex.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CORVEX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/corvex)
set(CORVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Corvex)

# The installed libraries find each other beside themselves, in the build
# tree too: they are built in one folder, named as the installed one (lib),
# with their installed RUNPATH. (A build RUNPATH that installing rewrites is
# padded by CMake with empty entries, and the loader takes an empty entry for
# the current folder.)
set(CORVEX_BUILD_LIBDIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set_target_properties(corvex PROPERTIES INSTALL_RPATH "\$ORIGIN" BUILD_WITH_INSTALL_RPATH ON
                                        LIBRARY_OUTPUT_DIRECTORY ${CORVEX_BUILD_LIBDIR})
install(TARGETS corvex EXPORT CorvexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT corvex)
file(GLOB corvex_public_headers ${CMAKE_SOURCE_DIR}/engine/api/corvexlib*.h)
install(FILES ${corvex_public_headers} DESTINATION ${CORVEX_INSTALL_INCLUDEDIR}/engine/api COMPONENT corvex)
install(FILES ${CMAKE_SOURCE_DIR}/engine/platform/transform.h
        DESTINATION ${CORVEX_INSTALL_INCLUDEDIR}/engine/platform COMPONENT corvex)
install(EXPORT CorvexTargets NAMESPACE Corvex:: DESTINATION ${CORVEX_INSTALL_CMAKEDIR} COMPONENT corvex)

if(TARGET trivex)
  set_target_properties(trivex applib PROPERTIES INSTALL_RPATH "\$ORIGIN" BUILD_WITH_INSTALL_RPATH ON
                                                 LIBRARY_OUTPUT_DIRECTORY ${CORVEX_BUILD_LIBDIR})
  target_include_directories(applib PUBLIC $<INSTALL_INTERFACE:${CORVEX_INSTALL_INCLUDEDIR}>)
  install(TARGETS trivex applib EXPORT TrivexTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT trivex)
  file(GLOB trivex_public_headers ${CMAKE_SOURCE_DIR}/bridge/*.h)
  file(GLOB applib_public_headers ${CMAKE_SOURCE_DIR}/applib/*.h)
  install(FILES ${trivex_public_headers} DESTINATION ${CORVEX_INSTALL_INCLUDEDIR}/bridge COMPONENT trivex)
  install(FILES ${applib_public_headers} DESTINATION ${CORVEX_INSTALL_INCLUDEDIR}/applib COMPONENT trivex)
  file(GLOB applib_ipc_headers ${CMAKE_SOURCE_DIR}/applib/ipc/*.h)
  install(FILES ${applib_ipc_headers} DESTINATION ${CORVEX_INSTALL_INCLUDEDIR}/applib/ipc COMPONENT trivex)
  if(TARGET vantorui)
    # In the build tree it sits in uiprocess, beside lib, under the same RUNPATH.
    set_target_properties(vantorui PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}"
                                              BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS vantorui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT trivex)
  endif()
  install(EXPORT TrivexTargets NAMESPACE Corvex:: DESTINATION ${CORVEX_INSTALL_CMAKEDIR} COMPONENT trivex)
endif()

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/CorvexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/CorvexConfig.cmake INSTALL_DESTINATION ${CORVEX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/CorvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/CorvexConfig.cmake ${CMAKE_BINARY_DIR}/CorvexConfigVersion.cmake
        DESTINATION ${CORVEX_INSTALL_CMAKEDIR} COMPONENT corvex)

# Relative to the file itself, so that the tree may be installed under any
# prefix (cmake --install --prefix) or moved.
file(RELATIVE_PATH CORVEX_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(CORVEX_PC_PREFIX "\${pcfiledir}/${CORVEX_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/corvex.pc.in ${CMAKE_BINARY_DIR}/corvex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/corvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT corvex)
