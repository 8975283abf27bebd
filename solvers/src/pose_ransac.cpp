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
    int best = -1;
    double best_residual = kFourthRayFactor * kFourthRayFactor * threshold2_;
    for (int k = 0; k < count; ++k) {
        const double r = squared_residual(poses[k], sample[3]);
        if (r <= best_residual) {
            best = k;
            best_residual = r;
        }
    }
    if (best < 0)
        return 0;
    models[0] = poses[best];
    return 1;
}

ransac::Score PoseEstimator::score(const Model &pose) const
{
    ransac::Score s;
    s.cost = 0.0;
    for (int i = 0; i < problem_.n; ++i) {
        const double r = squared_residual(pose, i);
        if (r <= threshold2_) {
            ++s.inliers;
            s.cost += r;
        } else {
            s.cost += threshold2_;
        }
    }
    return s;
}

int PoseEstimator::inliers(bool inlier[], const Model &pose) const
{
    int count = 0;
    for (int i = 0; i < problem_.n; ++i) {
        inlier[i] = squared_residual(pose, i) <= threshold2_;
        count += inlier[i];
    }
    return count;
}

bool PoseEstimator::refine(Model &pose) const
{
    static_assert(MLE_MAX_POINTS <= 64, "the gated sets are bit masks");
    RigidPose current = pose;
    bool moved = false, wide = true;
    std::uint64_t previous = 0;
    for (int round = 0; round < kRefineRounds;) {
        // The sensors within the gate at the pose so far, as a problem of
        // their own in the same frame.
        const double gate = wide ? kFirstGate : kGate;
        const double gate2 = gate * gate * threshold2_;
        mle::Problem sub;
        sub.n = 0;
        std::uint64_t gated = 0;
        for (int i = 0; i < problem_.n; ++i) {
            if (!(squared_residual(current, i) <= gate2))
                continue;
            gated |= std::uint64_t{1} << i;
            for (int k = 0; k < 3; ++k)
                sub.q[k][sub.n] = problem_.q[k][i];
            sub.tan0[sub.n] = problem_.tan0[i];
            sub.tan1[sub.n] = problem_.tan1[i];
            ++sub.n;
        }
        if (sub.n < MLE_MIN_POINTS)
            break;
        if (gated == previous) {
            // Settled at this gate: narrow it, or stop.
            if (!wide)
                break;
            wide = false;
            continue;
        }
        previous = gated;
        ++round;
        mle::Pose trial = refinement_pose(current);
        if (mle::refine(trial, sub, kRefineIterations).iterations == 0)
            break;
        current = rigid_pose(trial);
        moved = true;
    }
    if (moved)
        pose = current;
    return moved;
}

} // namespace orthopose::pnp
