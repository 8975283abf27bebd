# SPDX-License-Identifier: MIT
# orthopose_consumer_test(<name> [SHARED] CONSUMER <folder> PROGRAMS <program>...
#                         [CONTRACT_SOURCE <file>] [PKG_CONFIG_SOURCES <file>...])
# adds the CTest <name>: it installs this build tree into a prefix under the
# current build folder, configures and builds the CMake project in <folder>
# against it with find_package, and runs its programs; see
# check_install.cmake, which does the work, for the options. With SHARED the
# libraries are built shared in a second build tree first (labelled
# second_tree: only the default test preset runs such tests).
find_program(PKG_CONFIG_EXECUTABLE pkg-config)
set(ORTHOPOSE_CHECK_INSTALL ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
set(ORTHOPOSE_EXPORTED_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt)

function(orthopose_consumer_test name)
  cmake_parse_arguments(ARG "SHARED" "CONSUMER;CONTRACT_SOURCE" "PROGRAMS;PKG_CONFIG_SOURCES" ${ARGN})
  string(REPLACE ";" "," programs "${ARG_PROGRAMS}")
  string(REPLACE ";" "," pc_sources "${ARG_PKG_CONFIG_SOURCES}")
  # The second tree is built four compiles at a time, which CTest counts
  # among its jobs.
  set(shared_jobs 4)
  if(ARG_SHARED)
    # The libraries alone, built shared in a tree of their own, without
    # sanitizers; their sonames, versions and exported symbols are checked.
    set(tree
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}_tree
      "-DGENERATOR=${CMAKE_GENERATOR}" -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      -DVERSION=${PROJECT_VERSION} -DSOVERSION=${PROJECT_VERSION_MAJOR}
      -DSYMBOLS=${ORTHOPOSE_EXPORTED_SYMBOLS}
      -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DJOBS=${shared_jobs})
  else()
    set(tree -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSANITIZE=${ORTHOPOSE_SANITIZE})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} ${tree}
      -DCONSUMER=${ARG_CONSUMER}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
      -DPROGRAMS=${programs}
      -DCONTRACT_SOURCE=${ARG_CONTRACT_SOURCE}
      -DPKG_CONFIG_SOURCE=${pc_sources}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
      -P ${ORTHOPOSE_CHECK_INSTALL})
  if(ARG_SHARED)
    set_tests_properties(${name} PROPERTIES LABELS second_tree PROCESSORS ${shared_jobs})
  endif()
endfunction()
