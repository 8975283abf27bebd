# Runs ortho_pose_eval on a few scenes of the full grid and checks what it
# reports: exit status 0, the conversion check passed, the bound and
# efficiency columns, a row in the main table for every setting and solver,
# and the CSV and the plot written.
#
#   cmake -DEVAL=<ortho_pose_eval> -DWORK_DIR=<dir> -DPLOT=ON|OFF -P eval_smoke.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(PLOT)
  set(plot_args --plot ${WORK_DIR}/eval.svg)
else()
  set(plot_args --no-plot)
endif()
execute_process(
  COMMAND ${EVAL} --scenes 100 --seed 7 --threads 2 --csv ${WORK_DIR}/eval.csv ${plot_args}
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ortho_pose_eval exited with ${rc}\n${out}\n${err}")
endif()
if(NOT out MATCHES "\nConversion check: passed ")
  message(FATAL_ERROR "the conversion check did not pass:\n${out}")
endif()

string(FIND "${out}" "| position bound (mm) | rotation bound (°) | position efficiency | rotation efficiency |" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no bound and efficiency columns:\n${out}")
endif()

string(FIND "${out}" "\nMedian errors by" bands_at)
string(SUBSTRING "${out}" 0 ${bands_at} main_table)
set(solvers "OrthoSolve" "MleSolve" "solvePnP EPnP" "solvePnP SQPnP" "solvePnP iterative" "EPnP + solvePnPRefineLM")
foreach(distance 1 2 3 5)
  foreach(noise 0 0.0001 0.0005)
    foreach(solver IN LISTS solvers)
      string(FIND "${main_table}" "\n| ${distance} | ${noise} | ${solver} | " at)
      if(at EQUAL -1)
        message(FATAL_ERROR "no row for ${solver} at ${distance} m and noise ${noise}:\n${out}")
      endif()
    endforeach()
  endforeach()
endforeach()

file(STRINGS ${WORK_DIR}/eval.csv csv)
list(LENGTH csv lines)
if(NOT lines EQUAL 289) # a header, then 12 settings x 6 solvers x 4 bands
  message(FATAL_ERROR "eval.csv has ${lines} lines, not 289")
endif()
if(PLOT AND NOT EXISTS ${WORK_DIR}/eval.svg)
  message(FATAL_ERROR "no plot written:\n${err}")
endif()
