// SPDX-License-Identifier: MIT
// The pose estimator of the RANSAC loop.
//
// Residuals: with t0 = tan(a0) and cos(a0) > 0, atan2(x', y') - a0 equals
// atan2(x' - y' t0, y' + x' t0), the angle between the predicted and the
// measured ray in the plane of axis 0, without cancellation when they are
// close; its denominator is positive exactly when that angle is below 90
// degrees. Axis 1 is the same with (z', t1). Every model is scored on every
// sensor, so the arc tangent of the small ratios of inliers is a short
// series.
#include "pose_ransac.h"

#include "ransac_sensors.h"

#include <cmath>
#include <cstdint>

namespace orthopose::pnp {
namespace {

// atan(z) for z = num / den, den > 0: below 1e-2 the series z - z^3 / 3 +
// z^5 / 5 - z^7 / 7 + z^9 / 9, whose next term is below 1e-18 of z.
double angle(double num, double den)
{
    const double z = num / den;
    if (!(std::fabs(z) < 1e-2))
        return std::atan2(num, den);
    const double z2 = z * z;
    return z - z * z2 * (1.0 / 3.0 - z2 * (1.0 / 5.0 - z2 * (1.0 / 7.0 - z2 * (1.0 / 9.0))));
}

} // namespace

PoseEstimator::PoseEstimator(const mle::Problem &problem, double sigma, double quantile)
    : problem_(problem), threshold2_(quantile * sigma * sigma)
{
    for (int i = 0; i < problem.n; ++i) {
        const double u = problem.tan0[i], w = problem.tan1[i];
        const double inv = 1.0 / std::sqrt(u * u + 1.0 + w * w);
        rays_[i][0] = u * inv;
        rays_[i][1] = inv;
        rays_[i][2] = w * inv;
    }
}

double PoseEstimator::squared_residual(const Model &pose, int i) const
{
    const mle::Problem &P = problem_;
    const double qx = P.q[0][i], qy = P.q[1][i], qz = P.q[2][i];
    const auto &R = pose.R;
    const double x = R[0][0] * qx + R[0][1] * qy + R[0][2] * qz + pose.t[0];
    const double y = R[1][0] * qx + R[1][1] * qy + R[1][2] * qz + pose.t[1];
    const double z = R[2][0] * qx + R[2][1] * qy + R[2][2] * qz + pose.t[2];
    if (!(y > 0.0))
        return INFINITY;
    const double t0 = P.tan0[i], t1 = P.tan1[i];
    const double den0 = y + x * t0, den1 = y + z * t1;
    if (!(den0 > 0.0) || !(den1 > 0.0))
        return INFINITY;
    const double e0 = angle(x - y * t0, den0), e1 = angle(z - y * t1, den1);
    return e0 * e0 + e1 * e1;
}

int PoseEstimator::fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const
{
    double rays[3][3], points[3][3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) {
            rays[k][c] = rays_[sample[k]][c];
            points[k][c] = problem_.q[c][sample[k]];
        }
    RigidPose poses[4];
    const int count = p3p(poses, rays, points);
    const int best = ransac::by_fourth_sensor(poses, count, sample[3], kFourthRayFactor * kFourthRayFactor * threshold2_,
                                              residual());
    if (best < 0)
        return 0;
    models[0] = poses[best];
    return 1;
}

ransac::Score PoseEstimator::score(const Model &pose) const
{
    return ransac::msac_score(pose, problem_.n, problem_.n, threshold2_, residual());
}

int PoseEstimator::inliers(bool inlier[], const Model &pose) const
{
    return ransac::mark_inliers(inlier, pose, problem_.n, threshold2_, residual());
}

bool PoseEstimator::refine(Model &pose) const
{
    static_assert(MLE_MAX_POINTS <= 64, "the gated sets are bit masks");
    // The gated sensors as a problem of their own in the same frame.
    return ransac::gated_refinement(pose, problem_.n, threshold2_, kFirstGate, kGate, kRefineRounds, MLE_MIN_POINTS,
                                    residual(), [this](std::uint64_t gated, RigidPose &trial) {
                                        mle::Problem sub;
                                        sub.n = 0;
                                        for (int i = 0; i < problem_.n; ++i) {
                                            if (!(gated >> i & 1))
                                                continue;
                                            for (int k = 0; k < 3; ++k)
                                                sub.q[k][sub.n] = problem_.q[k][i];
                                            sub.tan0[sub.n] = problem_.tan0[i];
                                            sub.tan1[sub.n] = problem_.tan1[i];
                                            ++sub.n;
                                        }
                                        mle::Pose refined = refinement_pose(trial);
                                        if (mle::refine(refined, sub, kRefineIterations).iterations == 0)
                                            return false;
                                        trial = rigid_pose(refined);
                                        return true;
                                    });
}

} // namespace orthopose::pnp
