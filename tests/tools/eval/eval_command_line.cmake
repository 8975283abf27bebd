# SPDX-License-Identifier: MIT
# Runs ortho_pose_eval as a user does and checks what its command line
# promises: a plot it cannot draw, an output it cannot write, the same file
# for both, and a missing gnuplot are each one message on standard error
# before any scene is solved (no progress line, no file made); a run below
# the conversion check's scene count says on standard error that the check
# was skipped and why, and exits 0; a failed check names every median that
# failed there and exits 3; outputs replace old files whole.
#
#   cmake -DEVAL=<ortho_pose_eval> -DWORK_DIR=<dir> -DPLOT=ON|OFF -P eval_command_line.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/empty_path)
set(quick --scenes 5 --distances 1 --noise 0 --threads 1)

# eval(<name> <expected status> <regex on stderr> ARGS...): one run in
# WORK_DIR/<name>, with PATH empty when <name> starts with "no_gnuplot".
function(eval name status pattern)
  set(dir ${WORK_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  set(env)
  if(name MATCHES "^no_gnuplot")
    set(env ${CMAKE_COMMAND} -E env PATH=${WORK_DIR}/empty_path)
  endif()
  execute_process(COMMAND ${env} ${EVAL} ${ARGN} WORKING_DIRECTORY ${dir}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL status)
    message(FATAL_ERROR "${name}: exit status ${rc}, not ${status}\n${out}\n${err}")
  endif()
  if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: standard error does not match \"${pattern}\":\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Refused before the run: nothing solved, nothing written.
function(refused name status pattern)
  eval(${name} ${status} "${pattern}" ${ARGN})
  if(err MATCHES "setting 1 of")
    message(FATAL_ERROR "${name}: ran before refusing:\n${err}")
  endif()
  file(GLOB_RECURSE made ${WORK_DIR}/${name}/*)
  if(made)
    message(FATAL_ERROR "${name}: left files behind: ${made}")
  endif()
endfunction()

refused(pdf_plot 2 "^ortho_pose_eval: --plot \"eval.pdf\": the plot is drawn as SVG or PNG, so its name must end in .svg or .png\n"
        ${quick} --plot eval.pdf)
refused(no_extension 2 "must end in .svg or .png" ${quick} --plot eval)
refused(same_file 2 "^ortho_pose_eval: --csv and --plot name the same file\n"
        ${quick} --csv ./out.svg --plot out.svg)
refused(csv_folder_missing 1 "^ortho_pose_eval: cannot write missing/eval.csv: No such file or directory\n$"
        ${quick} --no-plot --csv missing/eval.csv)
refused(plot_folder_missing 1 "^ortho_pose_eval: cannot write missing/eval.svg: No such file or directory\n$"
        ${quick} --plot missing/eval.svg)
refused(no_gnuplot 1 "^ortho_pose_eval: cannot run gnuplot \\(is it installed\\?\\); --no-plot runs without a plot\n$"
        ${quick} --plot eval.png)

# Too few scenes for the check: said on standard error, exit status 0, and
# the CSV that was there is replaced, with no temporary file left.
file(WRITE ${WORK_DIR}/few/eval.csv "old\n")
eval(few 0 "\northo_pose_eval: Conversion check: skipped: 5 scenes per noise-free setting are too few for a median to be rounding alone; it takes 100,"
     ${quick} --no-plot --csv eval.csv)
if(NOT out MATCHES "\nConversion check: skipped: 5 scenes")
  message(FATAL_ERROR "few: no skipped check in the report:\n${out}")
endif()
file(READ ${WORK_DIR}/few/eval.csv csv)
if(NOT csv MATCHES "^distance_m,")
  message(FATAL_ERROR "few: eval.csv was not replaced:\n${csv}")
endif()
file(GLOB left LIST_DIRECTORIES true ${WORK_DIR}/few/* ${WORK_DIR}/few/.*)
list(LENGTH left count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "few: more than the CSV in its folder: ${left}")
endif()

# A failed check: every median that failed on standard error, exit status 3.
# Sensors on a line leave the pose undetermined, so no exact solver is exact.
file(WRITE ${WORK_DIR}/line.txt "0 0 0 0 0 1\n0.01 0 0 0 0 1\n0.02 0 0 0 0 1\n0.03 0 0 0 0 1\n"
                                 "0.04 0 0 0 0 1\n0.05 0 0 0 0 1\n0.06 0 0 0 0 1\n0.07 0 0 0 0 1\n")
eval(collinear 3 "
ortho_pose_eval: conversion check FAILED: MleSolve at 1 m without noise: median position error inf mm \\(tolerance 0.01 mm\\), median rotation error inf° \\(tolerance 0.001°\\)
"
     --scenes 100 --distances 1 --noise 0 --threads 2 --no-plot --csv eval.csv --layout ${WORK_DIR}/line.txt)

if(PLOT)
  eval(plotted 0 "wrote eval.svg" ${quick} --csv eval.csv --plot eval.svg)
  file(GLOB left LIST_DIRECTORIES true ${WORK_DIR}/plotted/* ${WORK_DIR}/plotted/.*)
  list(LENGTH left count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "plotted: not just the CSV and the plot in its folder: ${left}")
  endif()
endif()

# Real stations: a name it does not know, one named twice and a dropout that
# loses every sweep are refused; a run of both generations has a row per
# station with MleSolveStation in it, at each one's realistic noise by
# default, and the CSV begins with the station.
refused(unknown_station 2 "^ortho_pose_eval: --stations takes lh1, lh2 or lh1,lh2, not \"lh3\"\n"
        ${quick} --stations lh3)
refused(station_twice 2 "^ortho_pose_eval: --stations names lh2 twice\n" ${quick} --stations lh2,lh2)
refused(dropout_of_all 2 "^ortho_pose_eval: --dropout must lie in \\[0, 1\\)\n" ${quick} --dropout 1)
eval(stations 0 "setting 2 of 2 \\(LH2, 1 m, noise 3e-05 rad\\)"
     --scenes 5 --distances 1 --threads 1 --stations lh1,lh2 --dropout 0.1 --no-plot --csv eval.csv)
if(NOT out MATCHES "\n\\| LH1 \\| 1 \\| 6.5e-05 \\| MleSolveStation \\|" OR
   NOT out MATCHES "\n\\| LH2 \\| 1 \\| 3e-05 \\| MleSolve \\(calibration ignored\\) \\|")
  message(FATAL_ERROR "stations: no row of each station and solver:\n${out}")
endif()
file(READ ${WORK_DIR}/stations/eval.csv csv)
if(NOT csv MATCHES "^station,distance_m," OR NOT csv MATCHES "\nLH2,1,3e-05,60,all,MleSolveStation,")
  message(FATAL_ERROR "stations: the CSV does not name the stations:\n${csv}")
endif()

# Families, fields of view and outliers: an unknown family, one named twice,
# a family beside a layout file and outliers of real stations are refused;
# a run of two families and two fields of view has each pair's tables under
# a heading, the outliers in a column of their own, the table against the
# truth, and a CSV file per pair named after it.
refused(unknown_family 2 "^ortho_pose_eval: --family: no family \"drone\" \\(known: headset, controller, puck, frame, frame8, board\\)\n"
        ${quick} --family drone)
refused(family_twice 2 "^ortho_pose_eval: --family names puck twice\n" ${quick} --family puck,puck)
refused(family_and_layout 2 "^ortho_pose_eval: --layout and --family exclude each other\n"
        ${quick} --family puck --layout ${WORK_DIR}/line.txt)
refused(station_outliers 2 "^ortho_pose_eval: --outliers are drawn for the ideal station only" ${quick} --stations lh1 --outliers 1)
refused(many_outliers 2 "^ortho_pose_eval: --outliers takes counts from 0 to 8\n" ${quick} --outliers 9)
eval(families 0 "board, 60°, setting 2 of 2 \\(1 m, noise 0 rad, 1 outliers\\)"
     ${quick} --robust --family board,puck --fov 30,60 --outliers 0,1 --no-plot --csv eval.csv)
foreach(heading "## board \\(4 sensors\\), field of view 30° off the axis" "## puck \\(18 sensors\\), field of view 60° off the axis")
  if(NOT out MATCHES "${heading}")
    message(FATAL_ERROR "families: no heading \"${heading}\":\n${out}")
  endif()
endforeach()
if(NOT out MATCHES "\n\\| 1 \\| 0 \\| 1 \\| MleSolveEx robust \\| [0-9.]+ \\|")
  message(FATAL_ERROR "families: no row of the table against the truth with its outliers:\n${out}")
endif()
foreach(name board-30 board-60 puck-30 puck-60)
  if(NOT EXISTS ${WORK_DIR}/families/eval-${name}.csv)
    message(FATAL_ERROR "families: no eval-${name}.csv")
  endif()
endforeach()
file(READ ${WORK_DIR}/families/eval-puck-30.csv csv)
if(NOT csv MATCHES "^distance_m,noise_rad,outliers,fov_deg," OR NOT csv MATCHES "\n1,0,1,30,all,MleSolveEx robust,5,")
  message(FATAL_ERROR "families: the CSV has no outliers column:\n${csv}")
endif()
