// OrthoSolve, quiet form, as an evaluated solver.
#ifndef ORTHOPOSE_EVAL_ORTHO_ADAPTER_H
#define ORTHOPOSE_EVAL_ORTHO_ADAPTER_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// The proper station_from_object pose from OrthoSolve's T, whose rotation
// has row 1 negated; the translation column is taken as it is.
sim::Pose FromOrthoSolveForm(const float T[4][4]);

extern const SolverAdapter kOrthoSolveAdapter;

} // namespace orthopose::eval

#endif
