# Installs the build tree into a prefix under WORK_DIR, then configures and
# builds a consumer project against it with find_package, and runs its
# programs; optionally also compiles one C source of it with the flags that
# pkg-config gives. Called by CTest with
#   BUILD_DIR  the orthopose build tree
#   CONSUMER   the consumer project's source folder
#   WORK_DIR   a scratch folder, emptied first
#   LIBDIR     the library folder under the prefix
#   PROGRAMS   the consumer's programs, separated by commas; each must exit
#              with 0 and print "<program>: ok"
#   C_COMPILER CXX_COMPILER BUILD_TYPE SANITIZE (may be empty)
# and optionally
#   CONTRACT_SOURCE    a source of the consumer whose compile command must
#                      carry -ffp-contract=off, the matrix library's flag
#   PKG_CONFIG_SOURCE  C sources of the consumer (comma-separated) to build and run with the
#                      flags of pkg-config (PKG_CONFIG, skipped when empty)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# A sanitized orthopose needs its runtime in every program that links it.
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE} -fno-sanitize-recover=all")
endif()
run("configuring the consumers" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${build}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run("building the consumers" ${CMAKE_COMMAND} --build ${build})

# The matrix library's contraction flag reaches its users' compilations.
if(CONTRACT_SOURCE)
  file(READ ${build}/compile_commands.json commands)
  string(REPLACE "." "\\." source_pattern "${CONTRACT_SOURCE}")
  string(REGEX MATCH "[^\n]*-ffp-contract=off[^\n]*${source_pattern}" fixmat_flag "${commands}")
  if(NOT fixmat_flag)
    message(FATAL_ERROR "${CONTRACT_SOURCE} was compiled without -ffp-contract=off:\n${commands}")
  endif()
endif()

string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  run("${program}" ${build}/${program})
  if(NOT run_output MATCHES "${program}: ok")
    message(FATAL_ERROR "${program} did not report success:\n${run_output}")
  endif()
endforeach()

if(NOT PKG_CONFIG_SOURCE)
  return()
endif()
if(NOT PKG_CONFIG)
  message(STATUS "pkg-config not found: the pkg-config file is not checked")
  return()
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs orthopose)
string(STRIP "${run_output}" pc_flags)
if(NOT pc_flags MATCHES "-ffp-contract=off")
  message(FATAL_ERROR "pkg-config gives no -ffp-contract=off: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(sanitize_list UNIX_COMMAND "${sanitize_flags}")
string(REPLACE "," ";" pc_sources "${PKG_CONFIG_SOURCE}")
foreach(pc_source IN LISTS pc_sources)
  get_filename_component(pc_program ${pc_source} NAME_WE)
  run("compiling ${pc_source} with pkg-config" ${C_COMPILER} ${sanitize_list}
    ${CONSUMER}/${pc_source} ${pc_flags} -o ${WORK_DIR}/${pc_program}_pc)
  run("${pc_program} (pkg-config)" ${WORK_DIR}/${pc_program}_pc)
  if(NOT run_output MATCHES "${pc_program}: ok")
    message(FATAL_ERROR "${pc_program} (pkg-config) did not report success:\n${run_output}")
  endif()
endforeach()
