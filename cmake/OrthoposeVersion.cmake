# SPDX-License-Identifier: MIT
# <orthopose/version.h>: the project's version as macros, generated into the
# build tree's include root and installed beside the libraries' headers.
# orthopose_library() puts that root on every library's build interface, so
# the header is included the same way from the build tree and an installed
# tree.
set(ORTHOPOSE_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
  ${ORTHOPOSE_GENERATED_INCLUDE_DIR}/orthopose/version.h @ONLY)
install(FILES ${ORTHOPOSE_GENERATED_INCLUDE_DIR}/orthopose/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orthopose)
