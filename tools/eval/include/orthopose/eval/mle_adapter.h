// SPDX-License-Identifier: MIT
// MleSolve and MleSolveStation as evaluated solvers.
#ifndef ORTHOPOSE_EVAL_MLE_ADAPTER_H
#define ORTHOPOSE_EVAL_MLE_ADAPTER_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// MleSolve's pose as it returns it (already proper station_from_object), or
// no pose when its status is not MLE_SUCCESS. For a real station it reads the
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
