// SPDX-License-Identifier: MIT
// OrthoSolve, quiet form, as an evaluated solver.
#ifndef ORTHOPOSE_EVAL_ORTHO_ADAPTER_H
#define ORTHOPOSE_EVAL_ORTHO_ADAPTER_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

extern const SolverAdapter kOrthoSolveAdapter;

} // namespace orthopose::eval

#endif
