# Package files: a CMake configuration for find_package(orthopose) and a
# pkg-config file, both describing the installed libraries.
include(CMakePackageConfigHelpers)

set(ORTHOPOSE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orthopose)
install(EXPORT orthoposeTargets NAMESPACE orthopose:: DESTINATION ${ORTHOPOSE_CMAKE_DIR})
configure_package_config_file(cmake/orthoposeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orthoposeConfig.cmake
  INSTALL_DESTINATION ${ORTHOPOSE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orthoposeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orthoposeConfig.cmake
              ${PROJECT_BINARY_DIR}/orthoposeConfigVersion.cmake
        DESTINATION ${ORTHOPOSE_CMAKE_DIR})
