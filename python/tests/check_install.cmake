# SPDX-License-Identifier: MIT
# Installs the build tree into a prefix under WORK_DIR and imports the
# installed package orthopose from it (and not from the build tree), with
# the prefix's package folder on PYTHONPATH. Called by CTest with
#   BUILD_DIR    the build tree
#   WORK_DIR     a scratch folder, emptied first
#   PACKAGE_DIR  the package folder, relative to the prefix
#   PYTHON       the interpreter
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
foreach(file IN ITEMS __init__.py _orthopose.pyi py.typed)
  if(NOT EXISTS ${prefix}/${PACKAGE_DIR}/orthopose/${file})
    message(FATAL_ERROR "not installed: ${prefix}/${PACKAGE_DIR}/orthopose/${file}")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PACKAGE_DIR}
    ${PYTHON} -c "import orthopose, numpy; print(orthopose.__file__); print(orthopose.solve(numpy.zeros((4, 2)), numpy.eye(4, 3)).status.name)"
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed package does not import:\n${out}${err}")
endif()
string(FIND "${out}" "${prefix}/${PACKAGE_DIR}/orthopose/__init__.py" at)
if(at EQUAL -1)
  message(FATAL_ERROR "orthopose was imported from elsewhere than the prefix:\n${out}")
endif()
message(STATUS "installed and imported: ${out}")
