// SPDX-License-Identifier: MIT
// OpenCV's solvePnP methods as evaluated solvers, fed through the pinhole
// view of the station's frame (pinhole_frame.h).
#ifndef ORTHOPOSE_EVAL_OPENCV_ADAPTERS_H
#define ORTHOPOSE_EVAL_OPENCV_ADAPTERS_H

#include <vector>

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// solvePnP with EPnP, SQPnP and the iterative method, and EPnP followed by
// solvePnPRefineLM.
std::vector<SolverAdapter> OpenCvAdapters();

// solvePnPRansac (its default method, MleSolveEx's default inlier threshold),
// the same followed by solvePnPRefineLM on its inliers, and solvePnPGeneric with SQPnP, which returns every solution it finds: the
// one of lowest reprojection error is its answer, the others are kept.
std::vector<SolverAdapter> OpenCvRobustAdapters();

} // namespace orthopose::eval

#endif
