# SPDX-License-Identifier: MIT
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

# The pkg-config file finds the prefix from its own location, so the tree
# works wherever it is installed (cmake --install --prefix included). The
# matrix library's users need -ffp-contract=off as much as its own build.
set(ORTHOPOSE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORTHOPOSE_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${ORTHOPOSE_PC_DIR}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORTHOPOSE_PC_TO_PREFIX ${ORTHOPOSE_PC_TO_PREFIX})
set(ORTHOPOSE_PC_LIBM "")
if(ORTHOPOSE_LIBM)
  set(ORTHOPOSE_PC_LIBM " -l${ORTHOPOSE_LIBM}")
endif()
configure_file(cmake/orthopose.pc.in ${PROJECT_BINARY_DIR}/orthopose.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orthopose.pc DESTINATION ${ORTHOPOSE_PC_DIR})
