// SPDX-License-Identifier: MIT
// The solvers that ortho_pose_eval runs, in the order of its rows.
#ifndef ORTHOPOSE_TOOLS_EVAL_SOLVER_TABLE_H
#define ORTHOPOSE_TOOLS_EVAL_SOLVER_TABLE_H

#include <vector>

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// OrthoSolve and MleSolve first, then OpenCV's methods where the build has
// OpenCV. For real stations (`stations`) MleSolve with the calibration
// ignored and MleSolveStation follow MleSolve, and of the solvers that read
// the corrected angles none counts as exact without noise: the correction
// leaves up to its tolerance.
std::vector<SolverAdapter> EvaluatedSolvers(bool stations);

// The solvers of a study of robustness (--robust): MleSolve, MleSolveEx
// robust, with the noise given and with both, then OpenCV's solvePnPRansac
// (alone and followed by solvePnPRefineLM), solvePnPGeneric and EPnP +
// solvePnPRefineLM where the build has OpenCV.
std::vector<SolverAdapter> RobustnessSolvers();

} // namespace orthopose::eval

#endif
