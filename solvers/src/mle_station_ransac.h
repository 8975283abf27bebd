// SPDX-License-Identifier: MIT
// The station pose through its model as a RANSAC problem (see ransac.h):
// the measurements are the sensors of a station's problem (mle_model.h)
// seen on both sweeps, which the samples draw from; a minimal sample is
// four of them, P3P on the rays of the first three (pnp.h) and the fourth
// choosing among its poses, as pose_ransac.h does on an ideal station's
// rays. A pose is scored on every sensor, those seen on one sweep too, by
// the raw angles' residuals through the model (MSAC: their squared norm,
// truncated at the threshold squared); the inliers it counts, by which the
// loop stops early, are those seen on both sweeps. A sensor is an inlier
// when the norm of its residuals is at most the threshold; one behind the
// station is an outlier. The local optimisation is the model's refinement
// on the sensors within a gate of the threshold, as in pose_ransac.h: the
// rays of the samples are the model's without its small terms, and the
// refinement through the model takes their error off.
//
// Poses are in the principal frame of the problem's rays, as the
// refinement holds them.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_STATION_RANSAC_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_STATION_RANSAC_H

#include "mle_internal.h"
#include "mle_model.h"
#include "pose_ransac.h"
#include "ransac.h"

namespace orthopose::mle {

class StationEstimator {
public:
    using Model = Pose;
    static constexpr int kSampleSize = 4;
    static constexpr int kMaxModels = 1;

    // The fourth sensor's test and the local optimisation's steps and gates
    // are pose_ransac.h's PoseEstimator's.
    static constexpr double kFourthRayFactor = pnp::PoseEstimator::kFourthRayFactor;
    static constexpr int kRefineIterations = pnp::PoseEstimator::kRefineIterations;
    static constexpr double kFirstGate = pnp::PoseEstimator::kFirstGate;
    static constexpr double kGate = pnp::PoseEstimator::kGate;
    static constexpr int kRefineRounds = pnp::PoseEstimator::kRefineRounds;

    // The problems must outlive the estimator: P the rays of M's first P.n
    // sensors. threshold > 0 in radians.
    StationEstimator(const Problem &P, const ModelProblem &M, double threshold);

    int size() const { return P_.n; }
    int fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const;
    ransac::Score score(const Model &pose) const;
    // The refinements from the pose on the gated sensors (at least
    // MLE_MIN_POINTS); false when none took a step.
    bool refine(Model &pose) const;

    // Fills inlier[i] for every sensor i of the model's problem; returns
    // their number.
    int inliers(bool inlier[], const Model &pose) const;

    // The squared norm of sensor i's residuals at the pose, or infinity
    // when it is behind the station.
    double squared_residual(const Model &pose, int i) const;

private:
    // squared_residual as a function of (pose, i).
    auto residual() const
    {
        return [this](const Model &pose, int i) { return squared_residual(pose, i); };
    }

    const Problem &P_;
    const ModelProblem &M_;
    double threshold2_;
};

} // namespace orthopose::mle

#endif
