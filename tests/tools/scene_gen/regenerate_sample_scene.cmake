# SPDX-License-Identifier: MIT
# Runs the ortho_scene_gen command recorded in data/README.md, writing into
# WORK_DIR, and checks that it reproduces the bundled sample scene byte for
# byte. Arguments: GENERATOR (the program), DATA_DIR, WORK_DIR.
file(STRINGS ${DATA_DIR}/README.md commands REGEX "^build/default/tools/scene_gen/ortho_scene_gen ")
list(LENGTH commands count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one ortho_scene_gen command in ${DATA_DIR}/README.md, found ${count}")
endif()
separate_arguments(args UNIX_COMMAND "${commands}")
list(POP_FRONT args)
list(POP_BACK args scene)
if(NOT scene STREQUAL "data/full_test_triangle_on_floor")
  message(FATAL_ERROR "the recorded command writes ${scene}, not the sample scene")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${args} ${WORK_DIR} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ortho_scene_gen ${args} failed: ${status}")
endif()
foreach(file HMD_points.csv ptinfo.csv true_pose.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                    ${WORK_DIR}/${file} ${DATA_DIR}/full_test_triangle_on_floor/${file}
                  RESULT_VARIABLE differs)
  if(differs)
    message(SEND_ERROR "${file} differs from the bundled sample scene")
  endif()
endforeach()
