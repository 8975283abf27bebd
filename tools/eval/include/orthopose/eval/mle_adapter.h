// SPDX-License-Identifier: MIT
// MleSolve and MleSolveStation as evaluated solvers.
#ifndef ORTHOPOSE_EVAL_MLE_ADAPTER_H
#define ORTHOPOSE_EVAL_MLE_ADAPTER_H

#include <orthopose/eval/solver_adapter.h>
#include <orthopose/solvers/mle_solve.h>

namespace orthopose::eval {

// The estimate of a maximum-likelihood solve that took `seconds`: its pose
// on MLE_SUCCESS and MLE_AMBIGUOUS (the first pose of an ambiguous solve is
// the answer, the second one of its `others`), with its covariance (the
// noise given, `noise_known`, or estimated); no pose on any other status.
Estimate FromResult(const MleResult& result, double seconds, bool noise_known);
Estimate FromResult(const MleResultEx& result, double seconds, bool noise_known);

// MleSolve's pose as it returns it (already proper station_from_object), or
// no pose when its status is neither MLE_SUCCESS nor MLE_AMBIGUOUS. For a real station it reads the
// corrected angles, as every solver of ideal stations does.
extern const SolverAdapter kMleSolveAdapter;

// For a real station only: MleSolve on its raw angles taken as ideal
// (Problem::StationInput::ignored), the calibration ignored.
extern const SolverAdapter kMleIgnoringCalibrationAdapter;

// For a real station only: MleSolveStation on every raw angle measured,
// through the station's model, its pose in frame S.
extern const SolverAdapter kMleSolveStationAdapter;

} // namespace orthopose::eval

#endif
