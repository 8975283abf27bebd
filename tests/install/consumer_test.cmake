# SPDX-License-Identifier: MIT
# orthopose_consumer_test(<name> CONSUMER <folder> PROGRAMS <program>...
#                         [CONTRACT_SOURCE <file>] [PKG_CONFIG_SOURCES <file>...])
# adds the CTest <name>: it installs this build tree into a prefix under the
# current build folder, configures and builds the CMake project in <folder>
# against it with find_package, and runs its programs; see
# check_install.cmake, which does the work, for the options.
find_program(PKG_CONFIG_EXECUTABLE pkg-config)
set(ORTHOPOSE_CHECK_INSTALL ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)

function(orthopose_consumer_test name)
  cmake_parse_arguments(ARG "" "CONSUMER;CONTRACT_SOURCE" "PROGRAMS;PKG_CONFIG_SOURCES" ${ARGN})
  string(REPLACE ";" "," programs "${ARG_PROGRAMS}")
  string(REPLACE ";" "," pc_sources "${ARG_PKG_CONFIG_SOURCES}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER=${ARG_CONSUMER}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
      -DPROGRAMS=${programs}
      -DCONTRACT_SOURCE=${ARG_CONTRACT_SOURCE}
      -DPKG_CONFIG_SOURCE=${pc_sources}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DSANITIZE=${ORTHOPOSE_SANITIZE}
      -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
      -P ${ORTHOPOSE_CHECK_INSTALL})
endfunction()
