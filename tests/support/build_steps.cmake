# SPDX-License-Identifier: MIT
# Steps shared by the test scripts that install a build or configure a build
# tree of their own (run with cmake -P).

# run_step(<what> <command>...): runs the command, standard output and errors
# together, and stops the script with both when it fails; on success the
# output is in run_output.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# configure_tree(<tree> <cache argument>...): configures the project at
# SOURCE_DIR in the build tree <tree> with the generator, the compilers and
# the build type of the build that runs the test (GENERATOR, MAKE_PROGRAM,
# C_COMPILER, CXX_COMPILER, BUILD_TYPE), plus the arguments given; the
# configure output is in run_output.
function(configure_tree tree)
  set(make_program)
  if(MAKE_PROGRAM)
    set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  run_step("configuring ${tree}" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${GENERATOR}
    ${make_program} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${ARGN})
  set(run_output "${run_output}" PARENT_SCOPE)
endfunction()

# The cache arguments, after configure_tree's own, of a tree that a test
# builds for what it builds and prints, not for its speed: unoptimised and
# without debug information, the quickest to compile.
set(UNOPTIMISED_TREE -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0)
