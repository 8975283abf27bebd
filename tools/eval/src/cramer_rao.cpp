// SPDX-License-Identifier: MIT
#include <orthopose/eval/cramer_rao.h>

#include <cmath>
#include <limits>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/matrix3.h>

namespace orthopose::eval {

using namespace linalg;

namespace {

// A pivot this far below its diagonal entry counts as zero: the information
// matrix is then singular to double precision.
constexpr double kSingularPivot = 1e-14;

} // namespace

// Gives two rows per point, the x angle's and then the z angle's. The columns are three for a
// small rotation in the station's axes, then three for the translation; CramerRaoBound relies on
// that split.
std::vector<std::array<double, 6>> AngleJacobian(const sim::Pose& pose, const Problem& problem) {
    std::vector<std::array<double, 6>> J;
    for (int i = 0; i < problem.n; ++i) {
        // The lever is the point turned but not shifted: the rotation acts about the object's
        // origin, so the translation must stay out of it.
        const Vec3 lever = pose.R * Vec3{problem.X_in[0][i], problem.X_in[1][i], problem.X_in[2][i]};
        const Vec3 p = lever + pose.t;
        // A perturbation moves the point by d x lever + dt. The gradients of
        // atan2(x', y') and atan2(z', y') in the point:
        const double s0 = 1 / (p[0] * p[0] + p[1] * p[1]), s1 = 1 / (p[2] * p[2] + p[1] * p[1]);
        // For p = (0, 2, 0), s0 is 1/4 and the first gradient (0.5, 0, 0): a sideways step of 1 mm
        // at 2 m turns the angle by 0.5 mrad.
        const Vec3 gradients[2] = {{p[1] * s0, -p[0] * s0, 0}, {0, -p[2] * s1, p[1] * s1}};
        for (const Vec3& g : gradients) {
            // g . (d x lever) = d . (lever x g).
            const Vec3 turn = Cross(lever, g);
            J.push_back({turn[0], turn[1], turn[2], g[0], g[1], g[2]});
        }
    }
    return J;
}

// Same columns as AngleJacobian, but one row per measured angle, so a sensor that misses a sweep
// adds just the row it has.
std::vector<std::array<double, 6>> RawAngleJacobian(const sim::Pose& pose, const StationModel& model,
                                                    const sim::StationPoints& raw) {
    std::vector<std::array<double, 6>> J;
    for (const StationMeasurement& m : raw.measurements) {
        const Vec3 lever = pose.R * Vec3{raw.X_in[0][m.sensor], raw.X_in[1][m.sensor], raw.X_in[2][m.sensor]};
        const Vec3 p = lever + pose.t;
        double angle;
        Vec3 g;
        // Only the gradient is used; the angle comes along because the call returns both.
        StationSweepAngle(&angle, g.data(), &model, m.sweep, p.data());
        const Vec3 turn = Cross(lever, g);
        J.push_back({turn[0], turn[1], turn[2], g[0], g[1], g[2]});
    }
    return J;
}

SceneBound CramerRaoBound(const sim::Pose& truth, const Problem& problem, double sigma) {
    // Without noise no bound is worked out, and a default one is returned.
    if (sigma == 0) return {};
    Matrix<6> JtJ{};
    const std::vector<std::array<double, 6>> rows = problem.station
                                                        ? RawAngleJacobian(truth, problem.station->model,
                                                                           problem.station->raw)
                                                        : AngleJacobian(truth, problem);
    // The information matrix is this sum divided by sigma squared; sigma is left out here and
    // multiplied back in at the end.
    for (const std::array<double, 6>& row : rows)
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) JtJ[a][b] += row[a] * row[b];
    const Cholesky<6> factor(JtJ);
    // The negated comparison also catches a NaN ratio. A scene that does not fix all six degrees
    // of freedom gets an infinite bound.
    if (!factor.PositiveDefinite() || !(factor.SmallestPivotRatio() > kSingularPivot)) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf};
    }
    const Matrix<6> inverse = factor.Inverse();
    const double variance = sigma * sigma;
    // Traces of the covariance's two diagonal blocks, rotation in square radians and translation
    // in square metres. Doubling sigma makes both four times as large.
    return {variance * (inverse[0][0] + inverse[1][1] + inverse[2][2]),
            variance * (inverse[3][3] + inverse[4][4] + inverse[5][5])};
}

} // namespace orthopose::eval
