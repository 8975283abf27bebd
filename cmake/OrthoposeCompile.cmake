# SPDX-License-Identifier: MIT
# Compiler flags, the math library, and the helpers that declare a library
# of this project.

# The compilers whose flags this file knows: GCC and Clang (and Apple's Clang)
# take the same ones, MSVC its own. Each flag sits behind the expression of
# its compiler, per language, so that a C file and a C++ file of the same
# target both get theirs.
set(ORTHOPOSE_GCC_LIKE "$<OR:$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>,$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>>")
set(ORTHOPOSE_GCC_LIKE_LINK "$<OR:$<LINK_LANG_AND_ID:C,GNU,Clang,AppleClang>,$<LINK_LANG_AND_ID:CXX,GNU,Clang,AppleClang>>")
set(ORTHOPOSE_MSVC "$<OR:$<COMPILE_LANG_AND_ID:C,MSVC>,$<COMPILE_LANG_AND_ID:CXX,MSVC>>")

# Every numeric result of this project must reproduce bit for bit, so no
# target may fuse a multiply and an add or reorder floating-point arithmetic.
# The flag is also carried to consumers of the header-only matrix library
# through its interface (see fixmat/CMakeLists.txt). The bit-exact tests are
# what shows that a compiler keeps to it; they run with GCC and Clang.
add_compile_options("$<${ORTHOPOSE_GCC_LIKE}:-ffp-contract=off;-fno-fast-math>"
                    "$<${ORTHOPOSE_MSVC}:/fp:precise>")
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang|MSVC)$")
  message(WARNING "${CMAKE_CXX_COMPILER_ID} is a compiler this build has no flags for: nothing "
                  "keeps it from contracting or reordering floating-point arithmetic, and the "
                  "bit-exact tests may fail")
endif()
add_compile_options("$<${ORTHOPOSE_GCC_LIKE}:-Wall;-Wextra>")
# GCC 12 at -O3 reports -Wrestrict on std::string concatenations of a literal
# and a temporary (inside libstdc++'s memcpy, with sizes near 2^63) that
# cannot overlap, and -Wstringop-overflow on a store into a std::vector
# element it has just sized: false positives of that compiler version, which
# the warnings-as-errors presets would otherwise turn into failed builds.
add_compile_options("$<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict;-Wno-stringop-overflow>")
# -Werror and /WX: configure with -DCMAKE_COMPILE_WARNING_AS_ERROR=ON (the
# clang, release and sanitize presets do).

# The fuzz targets need a compiler with libFuzzer. Every target of such a
# build is then instrumented for coverage and built with AddressSanitizer and
# UndefinedBehaviorSanitizer (those two unless ORTHOPOSE_SANITIZE names
# others), so that a fault in a library shows in the fuzz target that reaches
# it; fuzz/ links libFuzzer itself into its targets.
if(ORTHOPOSE_BUILD_FUZZERS)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
  ]] ORTHOPOSE_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(ORTHOPOSE_HAVE_LIBFUZZER)
    add_compile_options(-fsanitize=fuzzer-no-link)
    if(NOT ORTHOPOSE_SANITIZE)
      set(ORTHOPOSE_SANITIZE address,undefined)
    endif()
  else()
    message(WARNING "ORTHOPOSE_BUILD_FUZZERS: this compiler cannot build libFuzzer targets "
                    "(use clang); the fuzz targets are left out")
  endif()
endif()

if(ORTHOPOSE_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
    message(FATAL_ERROR "ORTHOPOSE_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options("$<${ORTHOPOSE_GCC_LIKE}:-fsanitize=${ORTHOPOSE_SANITIZE};-fno-sanitize-recover=all;-fno-omit-frame-pointer>")
  add_link_options("$<${ORTHOPOSE_GCC_LIKE_LINK}:-fsanitize=${ORTHOPOSE_SANITIZE}>")
endif()

# The math library, where it is a library of its own: libm on Linux and the
# BSDs; on macOS it is part of the system library, and MSVC has none.
# ORTHOPOSE_LIBM names it for target_link_libraries, or is empty.
include(CheckLibraryExists)
set(ORTHOPOSE_LIBM "")
if(NOT APPLE AND NOT MSVC)
  check_library_exists(m sqrtf "" ORTHOPOSE_HAVE_LIBM)
  if(ORTHOPOSE_HAVE_LIBM)
    set(ORTHOPOSE_LIBM m)
  endif()
endif()

# orthopose_library(<target> <name>): gives a library target of this project
# the alias orthopose::<name>, exports it under that name, and makes the
# folder's include/ its include root: its headers are included as
# <orthopose/...> from the source tree and from an installed tree alike, and
# installed from include/ as they stand. The build tree's include root of
# generated headers (<orthopose/version.h>) joins it on the build interface;
# an installed tree holds both in one include/. A library's sources and
# internal headers stay in its src/, which no other target sees.
#
# A compiled library also gets the header <orthopose/<name>_export.h> with
# the macro ORTHOPOSE_<NAME>_EXPORT, which marks its public entry points: as
# a shared library it exports those and hides every other symbol, and it
# carries the project's version in its file name and its ABI version
# (SOVERSION) in its soname.
function(orthopose_library target name)
  add_library(orthopose::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
    orthopose_export_header(${target} ${name})
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${ORTHOPOSE_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT orthoposeTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# orthopose_export_header(<target> <name>): writes <orthopose/<name>_export.h>
# into the build tree (from cmake/orthopose_export.h.in), puts it on the
# target's include path and installs it beside the other headers. Whether
# the library is shared is written into the header, so a user of the
# installed library needs no definition of their own.
function(orthopose_export_header target name)
  string(TOUPPER ${name} ORTHOPOSE_EXPORT_NAME)
  set(ORTHOPOSE_EXPORT_TARGET ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(ORTHOPOSE_EXPORT_SHARED 1)
    set(ORTHOPOSE_EXPORT_KIND shared)
  else()
    set(ORTHOPOSE_EXPORT_SHARED 0)
    set(ORTHOPOSE_EXPORT_KIND static)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/export)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/orthopose_export.h.in
    ${dir}/orthopose/${name}_export.h @ONLY)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
  install(FILES ${dir}/orthopose/${name}_export.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orthopose)
endfunction()

# orthopose_internal_view(<view> <library>): an INTERFACE target for the
# tests that check the internal stages of a library of this folder: the
# folder's src/ on the include path, and the library. A shared library hides
# those stages, so in a shared build the view links a static copy of the
# library instead, made from the same sources with the same settings (and
# built only for the targets that use it).
function(orthopose_internal_view view library)
  add_library(${view} INTERFACE)
  target_include_directories(${view} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  get_target_property(type ${library} TYPE)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    target_link_libraries(${view} INTERFACE ${library})
    return()
  endif()
  set(copy ${library}_static_copy)
  get_target_property(sources ${library} SOURCES)
  add_library(${copy} STATIC EXCLUDE_FROM_ALL ${sources})
  foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                            LINK_LIBRARIES INTERFACE_INCLUDE_DIRECTORIES
                            INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                            INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${library} ${property})
    if(value)
      set_property(TARGET ${copy} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  # The export header was written for the shared library: the copy builds
  # with the definition that the library's own build has.
  target_compile_definitions(${copy} PRIVATE ${library}_EXPORTS)
  target_link_libraries(${view} INTERFACE ${copy})
endfunction()

# orthopose_internal_library(<target>): a library of the build only (tools,
# tests, benchmarks), with the same include/ root but never installed.
function(orthopose_internal_library target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/include)
endfunction()
