# SPDX-License-Identifier: MIT
# Installs a build tree into a prefix under WORK_DIR, then configures and
# builds a consumer project against it with find_package, and runs its
# programs; optionally also compiles C sources of it with the flags that
# pkg-config gives. Called by CTest with
#   BUILD_DIR  the orthopose build tree
#   CONSUMER   the consumer project's source folder
#   WORK_DIR   a scratch folder, emptied first
#   LIBDIR     the library folder under the prefix
#   PROGRAMS   the consumer's programs, separated by commas; each must exit
#              with 0 and print "<program>: ok"
#   C_COMPILER CXX_COMPILER BUILD_TYPE SANITIZE PKG_CONFIG (may be empty)
# and optionally
#   CONTRACT_SOURCE    a source of the consumer whose compile command must
#                      carry -ffp-contract=off, the matrix library's flag
#   PKG_CONFIG_SOURCE  C sources of the consumer (comma-separated) to build
#                      and run with the flags of pkg-config (skipped when
#                      PKG_CONFIG is empty)
# and, to check the libraries built shared, with
#   SOURCE_DIR the project, which is first configured in BUILD_DIR with
#              BUILD_SHARED_LIBS=ON and only the libraries, and built
#   GENERATOR MAKE_PROGRAM  as the build running the test
#   JOBS       how many compiles to run at once
#   VERSION    the project version, SOVERSION the ABI version
#   SYMBOLS    the file that lists each library's exported symbols
#   NM READELF the binary tools that read them
include(${CMAKE_CURRENT_LIST_DIR}/../support/build_steps.cmake)

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

if(SOURCE_DIR)
  # The Python module is left out: a serial build of it would double this
  # test's time, and the check of the libraries' symbols below covers what a
  # shared build of it needs of them. What is checked is the libraries'
  # interface, not their speed: they are built unoptimised.
  configure_tree(${BUILD_DIR} -DBUILD_SHARED_LIBS=ON -DORTHOPOSE_BUILD_TESTS=OFF
    -DORTHOPOSE_BUILD_BENCHMARKS=OFF -DORTHOPOSE_BUILD_TOOLS=OFF -DORTHOPOSE_PYTHON=OFF
    ${UNOPTIMISED_TREE})
  # Built on as many jobs as CTest gives this test (its PROCESSORS), so that
  # it does not run alone on one core once the other tests are done.
  run_step("building the shared libraries" ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel ${JOBS})
endif()
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Each installed shared library: its file carries the version, its soname
# the ABI version, and it exports the symbols that SYMBOLS lists for it (the
# public entry points), no more and no fewer.
if(SOURCE_DIR)
  file(STRINGS ${SYMBOLS} lines REGEX "^[a-z]")
  set(libraries)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z_]+) +(.+)$" pair "${line}")
    list(APPEND libraries ${CMAKE_MATCH_1})
    list(APPEND expected_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  list(REMOVE_DUPLICATES libraries)
  foreach(lib IN LISTS libraries)
    set(file ${prefix}/${LIBDIR}/liborthopose_${lib}.so.${VERSION})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "no ${file}")
    endif()
    run_step("readelf" ${READELF} -d ${file})
    if(NOT run_output MATCHES "soname: \\[liborthopose_${lib}\\.so\\.${SOVERSION}\\]")
      message(FATAL_ERROR "${file} has not the soname liborthopose_${lib}.so.${SOVERSION}:\n"
                          "${run_output}")
    endif()
    run_step("nm" ${NM} -D --defined-only -P ${file})
    string(REPLACE "\n" ";" exported "${run_output}")
    list(TRANSFORM exported REPLACE " .*" "")
    list(REMOVE_ITEM exported "")
    list(SORT exported)
    set(want ${expected_${lib}})
    list(SORT want)
    if(NOT exported STREQUAL want)
      set(extra ${exported})
      list(REMOVE_ITEM extra ${want})
      set(missing ${want})
      list(REMOVE_ITEM missing ${exported})
      message(FATAL_ERROR "liborthopose_${lib} exports other symbols than ${SYMBOLS} lists;\n"
                          "  not listed: ${extra}\n  listed, not exported: ${missing}")
    endif()
  endforeach()

  # Every symbol of the project that an installed library needs is exported
  # by one of them: a member function declared in a public header without
  # its library's export macro is hidden, and a library (or a program, or
  # the Python module) that calls it fails to load.
  file(GLOB installed ${prefix}/${LIBDIR}/liborthopose_*.so.${VERSION})
  set(defined "")
  foreach(file IN LISTS installed)
    run_step("nm" ${NM} -D --defined-only -P ${file})
    string(REGEX MATCHALL "(^|\n)_ZN[^ \n]*9orthopose[^ \n]*" symbols "${run_output}")
    list(TRANSFORM symbols STRIP)
    list(APPEND defined ${symbols})
  endforeach()
  foreach(file IN LISTS installed)
    run_step("nm" ${NM} -D --undefined-only -P ${file})
    string(REGEX MATCHALL "(^|\n)_ZN[^ \n]*9orthopose[^ \n]*" needed "${run_output}")
    list(TRANSFORM needed STRIP)
    list(REMOVE_ITEM needed ${defined} "")
    if(needed)
      message(FATAL_ERROR "${file} needs symbols of orthopose that no installed library exports "
                          "(a declaration without its export macro): ${needed}")
    endif()
  endforeach()
endif()

# A sanitized orthopose needs its runtime in every program that links it.
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE} -fno-sanitize-recover=all")
endif()
run_step("configuring the consumers" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${build}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run_step("building the consumers" ${CMAKE_COMMAND} --build ${build})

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
  run_step("${program}" ${build}/${program})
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
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs orthopose)
string(STRIP "${run_output}" pc_flags)
if(NOT pc_flags MATCHES "-ffp-contract=off")
  message(FATAL_ERROR "pkg-config gives no -ffp-contract=off: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(sanitize_list UNIX_COMMAND "${sanitize_flags}")
# Clang's UndefinedBehaviorSanitizer checks the calls through function
# pointers in the C++ libraries against the C++ ABI's type information: a C
# program that links them then needs the sanitizer's C++ part and the C++
# runtime, which a C link leaves out.
set(cxx_runtime)
if(SANITIZE MATCHES "undefined" AND C_COMPILER MATCHES "clang")
  list(APPEND sanitize_list -fsanitize-link-c++-runtime)
  set(cxx_runtime -lstdc++)
endif()
# pkg-config gives no run path: the shared libraries are found by the loader's.
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
string(REPLACE "," ";" pc_sources "${PKG_CONFIG_SOURCE}")
foreach(pc_source IN LISTS pc_sources)
  get_filename_component(pc_program ${pc_source} NAME_WE)
  run_step("compiling ${pc_source} with pkg-config" ${C_COMPILER} ${sanitize_list}
    ${CONSUMER}/${pc_source} ${pc_flags} ${cxx_runtime} -o ${WORK_DIR}/${pc_program}_pc)
  run_step("${pc_program} (pkg-config)" ${WORK_DIR}/${pc_program}_pc)
  if(NOT run_output MATCHES "${pc_program}: ok")
    message(FATAL_ERROR "${pc_program} (pkg-config) did not report success:\n${run_output}")
  endif()
endforeach()
