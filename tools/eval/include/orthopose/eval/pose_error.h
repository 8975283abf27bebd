// SPDX-License-Identifier: MIT
// When an estimated pose counts as a failure, and how well it explains the
// angles. How far it is from the truth (sim::PositionError,
// sim::RotationErrorDeg) is the simulator's.
#ifndef ORTHOPOSE_EVAL_POSE_ERROR_H
#define ORTHOPOSE_EVAL_POSE_ERROR_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// A failure: a pose that is not finite, or one whose position error is above
// kFailureMm.
inline constexpr double kFailureMm = 500;
bool IsFailure(const sim::Pose& estimate, double position_error_mm);

// The RMS of the angles that the pose predicts less the measured ones: the
// ideal angles (sim::ReprojectionRms), or for a real station its raw angles
// through its model (sim::StationReprojectionRms), in radians.
double ReprojectionRms(const sim::Pose& estimate, const Problem& problem);

} // namespace orthopose::eval

#endif
