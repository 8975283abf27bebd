// SPDX-License-Identifier: MIT
// The pose estimator of MleSolveStationEx's RANSAC loop.
#include "mle_station_ransac.h"

#include <cmath>
#include <cstdint>

#include "pnp.h"
#include "ransac_sensors.h"

namespace orthopose::mle {

StationEstimator::StationEstimator(const Problem &P, const ModelProblem &M, double threshold)
    : P_(P), M_(M), threshold2_(threshold * threshold)
{
}

// Infinity for a sensor behind the station fails any comparison with the finite squared threshold.
double StationEstimator::squared_residual(const Model &pose, int i) const
{
    Lanes e;
    if (!model_residuals(e, pose, M_, i))
        return INFINITY;
    const Lanes e2 = e * e;
    return e2[0] + e2[1];
}

// The sample's indices must be below P_.n, as P_ holds rays and coordinates for those sensors
// alone; the same index names the same sensor in M_.
int StationEstimator::fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const
{
    double rays[3][3], points[3][3];
    for (int k = 0; k < 3; ++k) {
        const int i = sample[k];
        // The ray (u, 1, w) scaled to unit length: u = 0.75, w = 0 gives inv = 0.8 and the ray
        // (0.6, 0.8, 0).
        const double u = P_.tan0[i], w = P_.tan1[i], inv = 1.0 / std::sqrt(u * u + 1.0 + w * w);
        rays[k][0] = u * inv;
        rays[k][1] = inv;
        rays[k][2] = w * inv;
        for (int c = 0; c < 3; ++c)
            points[k][c] = P_.q[c][i];
    }
    pnp::RigidPose found[4];
    const int count = pnp::p3p(found, rays, points);
    Pose poses[4];
    for (int k = 0; k < count; ++k)
        poses[k] = {found[k].R, found[k].t};
    // The factor is squared because threshold2_ and the residuals are squares.
    const int best = ransac::by_fourth_sensor(poses, count, sample[3], kFourthRayFactor * kFourthRayFactor * threshold2_,
                                              residual());
    if (best < 0)
        return 0;
    models[0] = poses[best];
    return 1;
}

ransac::Score StationEstimator::score(const Model &pose) const
{
    return ransac::msac_score(pose, M_.n, P_.n, threshold2_, residual());
}

int StationEstimator::inliers(bool inlier[], const Model &pose) const
{
    // The count takes in sensors seen on one sweep, so inlier needs room for M_.n entries, not
    // P_.n.
    return ransac::mark_inliers(inlier, pose, M_.n, threshold2_, residual());
}

bool StationEstimator::refine(Model &pose) const
{
    // The gated sensors as a problem of their own in the same frame.
    return ransac::gated_refinement(pose, M_.n, threshold2_, kFirstGate, kGate, kRefineRounds, MLE_MIN_POINTS,
                                    residual(), [this](std::uint64_t gated, Pose &trial) {
                                        // refine_model moves the reference rays of the problem it
                                        // is given, so it works on a copy and M_ stays as the
                                        // scores read it.
                                        ModelProblem sub;
                                        sub.station = M_.station;
                                        sub.n = 0;
                                        sub.residuals = 0;
                                        for (int i = 0; i < M_.n; ++i)
                                            if (gated >> i & 1)
                                                copy_sensor(sub, sub.n++, M_, i);
                                        // A pose has six degrees of freedom, so 8 residuals leave
                                        // two to spare. Four sensors seen on both sweeps give 8
                                        // and go on; if one of them has a single sweep, the 7 left
                                        // are refused.
                                        if (sub.residuals <= 7)
                                            return false;
                                        return refine_model(trial, sub, kRefineIterations).iterations > 0;
                                    });
}

} // namespace orthopose::mle
