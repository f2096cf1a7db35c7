# Install rules: the shared library with its versioned SONAME, the public
# header, the command-line tools, a pkg-config file and a CMake package
# exporting nerroPolygon::nerroPolygon. Included from the top-level
# CMakeLists when NERRO_INSTALL is on.
include(CMakePackageConfigHelpers)

set(NERRO_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nerroPolygon
    CACHE STRING "Where nerroPolygonConfig.cmake is installed (relative to the prefix)")
set(NERRO_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where nerroPolygon.pc is installed (relative to the prefix)")

install(TARGETS nerroPolygon EXPORT nerroPolygonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The tools link the library's parts statically and need no run path. (One
# set for installing would also make CMake pad the build tree's run path
# with empty entries to make room for it, and an empty entry sends the
# loader to the current folder for every shared library the tool needs.)
foreach(tool nerro-render nerro-image nerro-texconv)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

# CMake package: find_package(nerroPolygon CONFIG) then link
# nerroPolygon::nerroPolygon; the include folder comes with the target.
install(EXPORT nerroPolygonTargets NAMESPACE nerroPolygon:: DESTINATION ${NERRO_CMAKE_INSTALL_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nerroPolygonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nerroPolygonConfig.cmake INSTALL_DESTINATION ${NERRO_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nerroPolygonConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nerroPolygonConfig.cmake ${PROJECT_BINARY_DIR}/nerroPolygonConfigVersion.cmake
        DESTINATION ${NERRO_CMAKE_INSTALL_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder, so the
# prefix given to `cmake --install --prefix` need not be known when
# configuring.
if(IS_ABSOLUTE "${NERRO_PKGCONFIG_INSTALL_DIR}")
  set(NERRO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH nerro_pc_up /nerro-prefix/${NERRO_PKGCONFIG_INSTALL_DIR} /nerro-prefix)
  string(REGEX REPLACE "/$" "" nerro_pc_up "${nerro_pc_up}")
  set(NERRO_PC_PREFIX "\${pcfiledir}/${nerro_pc_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(NERRO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(NERRO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/nerroPolygon.pc.in ${PROJECT_BINARY_DIR}/nerroPolygon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nerroPolygon.pc DESTINATION ${NERRO_PKGCONFIG_INSTALL_DIR} COMPONENT development)

# A Debian package of everything above: cpack -G DEB in the build folder.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME nerropolygon)
  set(CPACK_PACKAGE_VENDOR "nerroPolygon")
  set(CPACK_PACKAGE_CONTACT "nerroPolygon developers <nerropolygon@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Off-screen renderer of textured polygons, with image decoders")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-numpy")
  include(CPack)
endif()
