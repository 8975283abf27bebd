// SPDX-License-Identifier: MIT
// The Cramér-Rao bound of a scene: how well any unbiased solver can know the
// pose from the angles that the station measured.
//
// With independent Gaussian noise of standard deviation sigma on every
// angle, the Fisher information of the pose is F = J^T J / sigma^2, where J
// is the Jacobian of the predicted angles (atan2(x', y'), atan2(z', y') of
// every point) at the true pose. The pose is perturbed as
//   R = exp([d]x) R_true,  t = t_true + dt,
// with the rotation vector d and the translation dt in the station's frame,
// so that |d| is the rotation error and |dt| the position error that the
// evaluation reports. No unbiased estimator has an error covariance below
// F^-1; the traces of its rotation and translation blocks bound the mean
// squared rotation and position errors.
//
// For a real station (problem.station) the angles are its raw ones, every
// sweep seen of every sensor, through its model: each row is the model's
// gradient with respect to the point (StationSweepAngle) carried through
// the pose, the bound of any solver that reads the raw angles as measured.
//
// These Jacobians are written here on their own, from the measurement
// model, rather than taken from MleSolve or MleSolveStation, so that the
// bound does not share a fault with the solver it judges.
#ifndef ORTHOPOSE_EVAL_CRAMER_RAO_H
#define ORTHOPOSE_EVAL_CRAMER_RAO_H

#include <array>
#include <vector>

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

// The traces of the two diagonal blocks of F^-1: lower bounds of the
// expected squared rotation error (rad^2) and position error (m^2). 0 for
// noise-free angles; infinite when F is singular (a pose parameter that the
// angles do not determine).
struct SceneBound {
    double rotation_rad2 = 0;
    double position_m2 = 0;
};

SceneBound CramerRaoBound(const sim::Pose& truth, const Problem& problem, double sigma);

// Row 2i is the gradient of point i's axis-0 angle with respect to
// (d0, d1, d2, dt0, dt1, dt2) at `pose`, row 2i + 1 that of its axis-1 angle.
std::vector<std::array<double, 6>> AngleJacobian(const sim::Pose& pose, const Problem& problem);

// Row k is the gradient of raw angle k of `raw` (in the order of its
// measurements) with respect to (d0, d1, d2, dt0, dt1, dt2) at `pose`.
std::vector<std::array<double, 6>> RawAngleJacobian(const sim::Pose& pose, const StationModel& model,
                                                    const sim::StationPoints& raw);

} // namespace orthopose::eval

#endif
