#include <orthopose/eval/pose_error.h>

#include <cmath>
#include <numbers>

#include <orthopose/testing/vector_ops.h>

namespace orthopose::eval {

using sim::operator-;
using sim::operator*;

double PositionErrorMm(const sim::Pose& estimate, const sim::Pose& truth) {
    return 1000 * sim::Norm(estimate.t - truth.t);
}

double RotationErrorDeg(const sim::Pose& estimate, const sim::Pose& truth) {
    const sim::Mat33 M = estimate.R * sim::Transposed(truth.R);
    // For a rotation by theta: twice sin(theta) times its axis, and twice cos(theta).
    const sim::Vec3 skew{M[2][1] - M[1][2], M[0][2] - M[2][0], M[1][0] - M[0][1]};
    const double trace = M[0][0] + M[1][1] + M[2][2];
    return std::atan2(sim::Norm(skew), trace - 1) * (180 / std::numbers::pi);
}

double ReprojectionRms(const sim::Pose& pose, const Problem& problem) {
    double sum = 0;
    for (int i = 0; i < problem.n; ++i) {
        const sim::Vec3 p = sim::Apply(pose, {problem.X_in[0][i], problem.X_in[1][i], problem.X_in[2][i]});
        const std::array<double, 2> predicted = sim::SweepAngles(p);
        for (int axis = 0; axis < 2; ++axis) {
            const double d = std::remainder(predicted[axis] - problem.S_in[axis][i], 2 * std::numbers::pi);
            sum += d * d;
        }
    }
    return std::sqrt(sum / (2.0 * problem.n));
}

bool IsFailure(const sim::Pose& estimate, double position_error_mm) {
    for (const sim::Vec3& row : estimate.R)
        for (double v : row)
            if (!std::isfinite(v)) return true;
    return !(position_error_mm <= kFailureMm); // also catches a NaN translation
}

} // namespace orthopose::eval
