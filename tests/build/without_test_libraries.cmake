# SPDX-License-Identifier: MIT
# The README's first command where neither GoogleTest nor Google Benchmark
# can be found: the project configures, says once each that the tests and
# the benchmarks are left out and which package brings them, builds
# ortho_pose_driver, and the driver prints on the sample scene what the
# driver of the build running this test prints, built unoptimised. Called
# by CTest with
#   SOURCE_DIR  the project
#   TREE        the build tree to configure (kept between runs)
#   DRIVER      the driver of the build running the test
#   GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER BUILD_TYPE  as that build's
include(${CMAKE_CURRENT_LIST_DIR}/../support/build_steps.cmake)

# Built unoptimised: the driver prints the same bytes at -O0 as at the
# optimisation of the build running the test.
configure_tree(${TREE} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON ${UNOPTIMISED_TREE})
foreach(expected IN ITEMS
    "GoogleTest not found: the tests are left out (Debian: apt-get install libgtest-dev)"
    "Google Benchmark not found: the benchmarks are left out (Debian: apt-get install libbenchmark-dev)")
  string(FIND "${run_output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configure output lacks \"${expected}\":\n${run_output}")
  endif()
endforeach()

run_step("building ortho_pose_driver" ${CMAKE_COMMAND} --build ${TREE} --target ortho_pose_driver)
run_step("the driver built without the test libraries"
  ${CMAKE_COMMAND} -E chdir ${SOURCE_DIR}/data ${TREE}/driver/ortho_pose_driver)
set(built "${run_output}")
run_step("the driver of this build" ${CMAKE_COMMAND} -E chdir ${SOURCE_DIR}/data ${DRIVER})
if(NOT built STREQUAL run_output)
  message(FATAL_ERROR "the two drivers print different text; without the test libraries:\n"
                      "${built}\nin this build:\n${run_output}")
endif()
