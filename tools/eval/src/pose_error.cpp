#include <orthopose/eval/pose_error.h>

#include <cmath>
#include <numbers>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/linalg/rotation.h>

namespace orthopose::eval {

using namespace linalg;

double PositionErrorMm(const sim::Pose& estimate, const sim::Pose& truth) {
    return 1000 * Norm(estimate.t - truth.t);
}

double RotationErrorDeg(const sim::Pose& estimate, const sim::Pose& truth) {
    return RotationAngle(estimate.R * Transposed(truth.R)) * (180 / std::numbers::pi);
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
