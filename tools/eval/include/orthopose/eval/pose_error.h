// How far an estimated pose is from the truth, and how well it explains the
// measured angles.
#ifndef ORTHOPOSE_EVAL_POSE_ERROR_H
#define ORTHOPOSE_EVAL_POSE_ERROR_H

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// |t_est - t_true| in millimetres: the error of the object's origin as the
// station sees it.
double PositionErrorMm(const sim::Pose& estimate, const sim::Pose& truth);

// The angle of R_est R_true^T in degrees, in [0, 180]; taken with atan2 from
// both the skew part and the trace, so it stays accurate near 0 and 180.
double RotationErrorDeg(const sim::Pose& estimate, const sim::Pose& truth);

// The root mean square, over every point and both axes, of the difference
// between the angles the pose predicts (atan2(x', y'), atan2(z', y')) and
// the measured ones, in radians; each difference is wrapped into [-pi, pi].
double ReprojectionRms(const sim::Pose& pose, const Problem& problem);

// A failure: a pose that is not finite, or one whose position error is above
// kFailureMm.
inline constexpr double kFailureMm = 500;
bool IsFailure(const sim::Pose& estimate, double position_error_mm);

} // namespace orthopose::eval

#endif
