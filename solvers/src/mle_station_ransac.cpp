// SPDX-License-Identifier: MIT
// The pose estimator of MleSolveStationEx's RANSAC loop.
#include "mle_station_ransac.h"

#include <cmath>
#include <cstdint>

#include "pnp.h"

namespace orthopose::mle {

StationEstimator::StationEstimator(const Problem &P, const ModelProblem &M, double threshold)
    : P_(P), M_(M), threshold2_(threshold * threshold)
{
}

double StationEstimator::squared_residual(const Model &pose, int i) const
{
    Lanes e;
    if (!model_residuals(e, pose, M_, i))
        return INFINITY;
    const Lanes e2 = e * e;
    return e2[0] + e2[1];
}

int StationEstimator::fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const
{
    double rays[3][3], points[3][3];
    for (int k = 0; k < 3; ++k) {
        const int i = sample[k];
        const double u = P_.tan0[i], w = P_.tan1[i], inv = 1.0 / std::sqrt(u * u + 1.0 + w * w);
        rays[k][0] = u * inv;
        rays[k][1] = inv;
        rays[k][2] = w * inv;
        for (int c = 0; c < 3; ++c)
            points[k][c] = P_.q[c][i];
    }
    pnp::RigidPose poses[4];
    const int count = pnp::p3p(poses, rays, points);
    int best = -1;
    double best_residual = kFourthRayFactor * kFourthRayFactor * threshold2_;
    for (int k = 0; k < count; ++k) {
        const double r = squared_residual({poses[k].R, poses[k].t}, sample[3]);
        if (r <= best_residual) {
            best = k;
            best_residual = r;
        }
    }
    if (best < 0)
        return 0;
    models[0] = {poses[best].R, poses[best].t};
    return 1;
}

ransac::Score StationEstimator::score(const Model &pose) const
{
    ransac::Score s;
    s.cost = 0.0;
    for (int i = 0; i < M_.n; ++i) {
        const double r = squared_residual(pose, i);
        if (r <= threshold2_) {
            s.inliers += i < P_.n;
            s.cost += r;
        } else {
            s.cost += threshold2_;
        }
    }
    return s;
}

int StationEstimator::inliers(bool inlier[], const Model &pose) const
{
    int count = 0;
    for (int i = 0; i < M_.n; ++i) {
        inlier[i] = squared_residual(pose, i) <= threshold2_;
        count += inlier[i];
    }
    return count;
}

bool StationEstimator::refine(Model &pose) const
{
    Pose current = pose;
    bool moved = false, wide = true;
    std::uint64_t previous = 0;
    for (int round = 0; round < kRefineRounds;) {
        // The sensors within the gate at the pose so far, as a problem of
        // their own in the same frame.
        const double gate = wide ? kFirstGate : kGate;
        const double gate2 = gate * gate * threshold2_;
        ModelProblem sub;
        sub.station = M_.station;
        sub.n = 0;
        sub.residuals = 0;
        std::uint64_t gated = 0;
        for (int i = 0; i < M_.n; ++i) {
            if (!(squared_residual(current, i) <= gate2))
                continue;
            gated |= std::uint64_t{1} << i;
            const int j = sub.n++;
            for (int k = 0; k < 3; ++k)
                sub.q[k][j] = M_.q[k][i];
            for (int k = 0; k < 2; ++k) {
                sub.raw[k][j] = M_.raw[k][i];
                sub.seen[k][j] = M_.seen[k][i];
                sub.tan[k][j] = M_.tan[k][i];
                sub.ref[k][j] = M_.ref[k][i];
                sub.asin_u[k][j] = M_.asin_u[k][i];
                sub.asin_c[k][j] = M_.asin_c[k][i];
                sub.asin_s[k][j] = M_.asin_s[k][i];
                sub.residuals += M_.seen[k][i] > 0.0;
            }
        }
        if (sub.n < MLE_MIN_POINTS || sub.residuals <= 7)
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
        Pose trial = current;
        if (refine_model(trial, sub, kRefineIterations).iterations == 0)
            break;
        current = trial;
        moved = true;
    }
    if (moved)
        pose = current;
    return moved;
}

} // namespace orthopose::mle
