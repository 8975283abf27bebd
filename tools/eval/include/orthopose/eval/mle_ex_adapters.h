// SPDX-License-Identifier: MIT
// MleSolveEx as evaluated solvers: with robust estimation, with the angle
// noise given, and with both.
#ifndef ORTHOPOSE_EVAL_MLE_EX_ADAPTERS_H
#define ORTHOPOSE_EVAL_MLE_EX_ADAPTERS_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// Robust estimation with the noise unknown (its default inlier threshold),
// as a user who knows nothing of the noise calls it.
extern const SolverAdapter kMleSolveExRobustAdapter;

// The noise given (Problem::noise_sigma; unknown on noise-free scenes), no
// robust estimation: the covariance sigma^2 (J^T J)^-1 and the fit test.
extern const SolverAdapter kMleSolveExSigmaAdapter;

// Both: the inlier threshold set from the noise given.
extern const SolverAdapter kMleSolveExRobustSigmaAdapter;

} // namespace orthopose::eval

#endif
