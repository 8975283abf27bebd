// SPDX-License-Identifier: MIT
// When an estimated pose counts as a failure. How far it is from the truth
// (sim::PositionError, sim::RotationErrorDeg) and how well it explains the
// angles (sim::ReprojectionRms) are the simulator's.
#ifndef ORTHOPOSE_EVAL_POSE_ERROR_H
#define ORTHOPOSE_EVAL_POSE_ERROR_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// A failure: a pose that is not finite, or one whose position error is above
// kFailureMm.
inline constexpr double kFailureMm = 500;
bool IsFailure(const sim::Pose& estimate, double position_error_mm);

} // namespace orthopose::eval

#endif
