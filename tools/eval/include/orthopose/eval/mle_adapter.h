// SPDX-License-Identifier: MIT
// MleSolve as an evaluated solver.
#ifndef ORTHOPOSE_EVAL_MLE_ADAPTER_H
#define ORTHOPOSE_EVAL_MLE_ADAPTER_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// MleSolve's pose as it returns it (already proper station_from_object), or
// no pose when its status is not MLE_SUCCESS.
extern const SolverAdapter kMleSolveAdapter;

} // namespace orthopose::eval

#endif
