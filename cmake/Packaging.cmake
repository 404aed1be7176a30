# Development files of brdlink: pkg-config file and CMake package. Both name
# their places relative to where they are installed, so a prefix can move.
include(CMakePackageConfigHelpers)

set(BRDLINK_SOVERSION 1)
file(RELATIVE_PATH BRDLINK_PC_TO_PREFIX /${ORVANE_INSTALL_PKGCONFIGDIR} /)
file(RELATIVE_PATH BRDLINK_CMAKE_TO_PREFIX /${ORVANE_INSTALL_CMAKEDIR} /)
configure_file(${PROJECT_SOURCE_DIR}/packaging/brdlink.pc.in ${PROJECT_BINARY_DIR}/packaging/brdlink.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/brdlinkConfig.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/brdlinkConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/brdlinkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/brdlink.pc DESTINATION ${ORVANE_INSTALL_PKGCONFIGDIR}
        COMPONENT orvane-tsync-dev)
install(FILES ${PROJECT_BINARY_DIR}/packaging/brdlinkConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/brdlinkConfigVersion.cmake
        DESTINATION ${ORVANE_INSTALL_CMAKEDIR} COMPONENT orvane-tsync-dev)
