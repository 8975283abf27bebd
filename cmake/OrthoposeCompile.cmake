# Every numeric result of this project must reproduce bit for bit, so no
# target may fuse a multiply and an add or reorder floating-point arithmetic.
# The flag is also carried to consumers of the header-only matrix library
# through its interface (see fixmat/CMakeLists.txt).
add_compile_options(-ffp-contract=off -fno-fast-math)
add_compile_options(-Wall -Wextra)

if(ORTHOPOSE_SANITIZE)
  add_compile_options(-fsanitize=${ORTHOPOSE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORTHOPOSE_SANITIZE})
endif()

# The fuzz targets need a compiler with libFuzzer. Every target of such a
# build is then instrumented for coverage and built with AddressSanitizer and
# UndefinedBehaviorSanitizer, so that a fault in a library shows in the fuzz
# target that reaches it; fuzz/ links libFuzzer itself into its targets.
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
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  else()
    message(WARNING "ORTHOPOSE_BUILD_FUZZERS: this compiler cannot build libFuzzer targets "
                    "(use clang); the fuzz targets are left out")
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
function(orthopose_library target name)
  add_library(orthopose::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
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
