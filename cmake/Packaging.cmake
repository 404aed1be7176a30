# Development files of brdlink: pkg-config file and CMake package, with the
# version of the brdlink target. Both name their places relative to where
# they are installed, so a prefix can move.
include(CMakePackageConfigHelpers)

get_target_property(BRDLINK_VERSION brdlink VERSION)
file(RELATIVE_PATH BRDLINK_PC_TO_PREFIX /${ORVANE_INSTALL_PKGCONFIGDIR} /)
configure_file(${PROJECT_SOURCE_DIR}/packaging/brdlink.pc.in ${PROJECT_BINARY_DIR}/packaging/brdlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/brdlink.pc DESTINATION ${ORVANE_INSTALL_PKGCONFIGDIR}
        COMPONENT orvane-tsync-dev)

# find_package(brdlink): the exported target brdlink::brdlink, after the
# package's own file has given it the board's library.
install(EXPORT brdlink NAMESPACE brdlink:: FILE brdlinkTargets.cmake DESTINATION ${ORVANE_INSTALL_CMAKEDIR}
        COMPONENT orvane-tsync-dev)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/brdlinkConfigVersion.cmake
                                 VERSION ${BRDLINK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brdlinkConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/brdlinkConfigVersion.cmake
        DESTINATION ${ORVANE_INSTALL_CMAKEDIR} COMPONENT orvane-tsync-dev)
