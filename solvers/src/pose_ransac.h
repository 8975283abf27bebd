// SPDX-License-Identifier: MIT
// The station pose as a RANSAC problem (see ransac.h): the measurements are
// the sensors of a prepared maximum-likelihood problem, each with its two
// angles; a minimal sample is four sensors, P3P on the rays of the first
// three and the fourth choosing among its poses; a pose is scored by the
// angle residuals of every sensor, in the solver's model: atan2(x', y') and
// atan2(z', y') against the measured angles, with the sensor in front of the
// station (y' > 0). A sensor is an inlier when the squared norm of its two
// residuals is at most quantile * sigma^2 (by default the 99 % point of
// chi-square with 2 degrees of freedom, for independent Gaussian noise of
// standard deviation sigma on each angle); one behind the station, or not
// within 90 degrees of its measured ray, is an outlier. The local
// optimisation is the solver's own refinement, on the sensors within a gate
// somewhat wider than the threshold.
//
// Poses are in the problem's principal frame, as the refinement takes them:
// a point q of the problem lies at R q + t in the station's frame (t is the
// position of the centroid; refinement_pose() gives the same pose as the
// refinement holds it).
#ifndef ORTHOPOSE_SOLVERS_SRC_POSE_RANSAC_H
#define ORTHOPOSE_SOLVERS_SRC_POSE_RANSAC_H

#include <cmath>

#include "mle_internal.h"
#include "pnp.h"
#include "ransac.h"

namespace orthopose::pnp {

// The pose as the refinement holds it, and back: t is its c.
inline mle::Pose refinement_pose(const RigidPose &pose) { return {pose.R, pose.t}; }
inline RigidPose rigid_pose(const mle::Pose &pose) { return {pose.R, pose.c}; }

// The value of chi-square with 2 degrees of freedom below which it falls
// with probability p: -2 log(1 - p).
inline double chi_square_2dof(double p) { return -2.0 * std::log1p(-p); }

class PoseEstimator {
public:
    using Model = RigidPose;
    static constexpr int kSampleSize = 4;
    static constexpr int kMaxModels = 1;

    // A sample's fourth ray rejects the sample when none of its three-ray
    // poses predicts it within this factor of the inlier threshold (in
    // angle): a gross outlier among the four then costs no scoring, while a
    // pose from three noisy rays, which predicts the others less well than
    // the noise, still goes on to be scored (and refined).
    static constexpr double kFourthRayFactor = 10.0;

    // Steps of the refinement in a local optimisation.
    static constexpr int kRefineIterations = 5;

    // The local optimisation refines on the sensors within a gate of the
    // inlier threshold (these factors of it, in angle) at the pose so far:
    // a wide one until the gated sensors no longer change, then a narrower
    // one until they no longer change, kRefineRounds refinements in all at
    // most. A pose from four noisy rays may put clean sensors well outside
    // the threshold, and a fit without them would leave them out for good
    // (one that the first refinement brings within the wide gate is taken
    // in by the next); gross outliers stay out of every gate.
    static constexpr double kFirstGate = 4.0;
    static constexpr double kGate = 2.0;
    static constexpr int kRefineRounds = 5;

    // The problem must outlive the estimator; sigma > 0 in radians.
    PoseEstimator(const mle::Problem &problem, double sigma,
                  double quantile = chi_square_2dof(0.99));

    int size() const { return problem_.n; }
    int fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const;
    ransac::Score score(const Model &pose) const;
    // The refinements from the pose on the gated sensors (at least 4);
    // false when none took a step.
    bool refine(Model &pose) const;

    // Fills inlier[0 .. size() - 1]; returns their number.
    int inliers(bool inlier[], const Model &pose) const;

    // The squared norm of sensor i's two angle residuals at the pose, or
    // infinity when it is behind the station or a residual is 90 degrees
    // or more.
    double squared_residual(const Model &pose, int i) const;

    double threshold2() const { return threshold2_; }

private:
    // squared_residual as a function of (pose, i).
    auto residual() const
    {
        return [this](const Model &pose, int i) { return squared_residual(pose, i); };
    }

    const mle::Problem &problem_;
    double threshold2_;
    double rays_[MLE_MAX_POINTS][3];
};

} // namespace orthopose::pnp

#endif
