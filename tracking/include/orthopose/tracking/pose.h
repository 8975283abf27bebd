// SPDX-License-Identifier: MIT
// A pose of the tracked object with its uncertainty and how it was found.
#ifndef ORTHOPOSE_TRACKING_POSE_H
#define ORTHOPOSE_TRACKING_POSE_H

#include <limits>
#include <optional>
#include <string_view>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

using linalg::Mat33;
using linalg::Matrix;
using linalg::Quaternion;
using linalg::Vec3;

// world_from_object: a point p of the object lies at R p + t in the world.
struct Pose {
    Mat33 R = linalg::kIdentity3;
    Vec3 t{};

    Vec3 Apply(const Vec3 &p_object) const
    {
        using namespace linalg;
        return R * p_object + t;
    }
};

// What a pose is. The words are those of the pose files.
enum class PoseStatus {
    kOk,            // "ok": position and orientation from this frame's angles
    kPositionOnly,  // "position_only": the position from this frame, the
                    // orientation held from an earlier pose
    kTooFew,        // "too_few": too few usable angles for a position
    kDegenerate,    // "degenerate": the angles do not determine the position
    kNoConvergence, // "no_convergence": no start refined to a pose that the angles agree with
};

ORTHOPOSE_TRACKING_EXPORT std::string_view StatusWord(PoseStatus status);
// The status of a word, or nothing for a word that is none of them.
ORTHOPOSE_TRACKING_EXPORT std::optional<PoseStatus> StatusFromWord(std::string_view word);

inline bool HasPosition(PoseStatus s) { return s == PoseStatus::kOk || s == PoseStatus::kPositionOnly; }

struct ORTHOPOSE_TRACKING_EXPORT PoseEstimate {
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    double time = 0; // seconds
    Pose pose;
    // The covariance of the error (d, dt) in the world frame: the true pose
    // is R_true = exp([d]x) R and t_true = t + dt (radians, metres), in the
    // order d0, d1, d2, dt0, dt1, dt2. For position_only the orientation's
    // block is that of the pose it was held from; on a failure everything
    // is NaN.
    Matrix<6> covariance = NaNCovariance();
    PoseStatus status = PoseStatus::kTooFew;
    int measurements = 0; // angles offered
    int used = 0;         // angles in the pose
    int rejected = 0;     // angles left out as outliers
    int stations = 0;     // stations among the angles used
    // The RMS of the used angles' residuals in units of their noise sigma
    // (about 1 where the model fits to the noise); NaN on a failure.
    double rms = kNaN;

    // The standard deviation of each coordinate of the position (metres).
    Vec3 PositionSigma() const;

    static Matrix<6> NaNCovariance()
    {
        Matrix<6> m;
        for (auto &row : m)
            row.fill(kNaN);
        return m;
    }
};

// The object's motion during a frame, world frame: a sensor measured tau
// seconds after the frame's time lies at exp([w tau]x) R p + t + v tau.
// The motion's uncertainty enters each angle's noise: a sensor tau
// seconds off the frame's time is off by about tau (velocity_sigma +
// angular_velocity_sigma |R p|), which adds that over its distance from the
// station to the angle's sigma (in quadrature).
struct Motion {
    Vec3 velocity{};         // v, m/s
    Vec3 angular_velocity{}; // w, rad/s
    double velocity_sigma = 0;         // m/s, per axis
    double angular_velocity_sigma = 0; // rad/s, per axis
};

} // namespace orthopose::tracking

#endif
