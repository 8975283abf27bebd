# Installs the build tree into a prefix under WORK_DIR, then builds and runs
# the consumers against it: with find_package, and the C one also with the
# flags that pkg-config gives. Called by CTest with
#   BUILD_DIR  the orthopose build tree
#   CONSUMER   the consumer project's source folder
#   WORK_DIR   a scratch folder, emptied first
#   LIBDIR     the library folder under the prefix
#   C_COMPILER CXX_COMPILER BUILD_TYPE SANITIZE PKG_CONFIG (may be empty)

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
file(READ ${build}/compile_commands.json commands)
string(REGEX MATCH "[^\n]*-ffp-contract=off[^\n]*uses_solver\\.cpp" fixmat_flag "${commands}")
if(NOT fixmat_flag)
  message(FATAL_ERROR "uses_solver.cpp was compiled without -ffp-contract=off:\n${commands}")
endif()

run("uses_solver" ${build}/uses_solver)
run("calls_poser" ${build}/calls_poser)
if(NOT run_output MATCHES "calls_poser: ok")
  message(FATAL_ERROR "calls_poser did not report success:\n${run_output}")
endif()
run("uses_formats" ${build}/uses_formats)
if(NOT run_output MATCHES "uses_formats: ok")
  message(FATAL_ERROR "uses_formats did not report success:\n${run_output}")
endif()
run("calls_station" ${build}/calls_station)
if(NOT run_output MATCHES "calls_station: ok")
  message(FATAL_ERROR "calls_station did not report success:\n${run_output}")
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
run("compiling calls_poser with pkg-config" ${C_COMPILER} ${sanitize_list}
  ${CONSUMER}/calls_poser.c ${pc_flags} -o ${WORK_DIR}/calls_poser_pc)
run("calls_poser (pkg-config)" ${WORK_DIR}/calls_poser_pc)
run("compiling calls_station with pkg-config" ${C_COMPILER} ${sanitize_list}
  ${CONSUMER}/calls_station.c ${pc_flags} -o ${WORK_DIR}/calls_station_pc)
run("calls_station (pkg-config)" ${WORK_DIR}/calls_station_pc)
