// SPDX-License-Identifier: MIT
// Per-frame poses: every angle of every station within a short window,
// solved jointly for the object's pose world_from_object on the raw angles
// through each station's model.
//
// Windows. A frame starts at the first angle that no earlier frame took and
// holds the angles of the next `window` seconds, each station, sensor and
// sweep at most once: an angle whose station, sensor and sweep the frame
// holds already begins the next frame (its station has begun its next
// turn, and a frame that mixed two turns of one station would mix two poses
// of a moving object). The default window is one sweep period: 1/50 s where
// an LH2 station is in the room (each LH2 rotor turns at about 50 Hz and
// sweeps both its planes every turn), 1/60 s for LH1 only (each rotor turns
// at 60 Hz). Should a frame given to the solver hold one station, sensor
// and sweep twice, the latest angle counts.
//
// Model. An angle of sweep k of station s at sensor i is
//   z = f_s,k(S_from_world_s (R p_i + t - origin_s)) + noise,
// f the station's model with its factory calibration (stations/), the
// noise Gaussian with the station's sigma. The solver minimises the sum of
// squared residuals in units of sigma over the pose (R, t) by
// Levenberg-Marquardt with the model's analytic gradient; R is updated as
// exp([d]x) R about the object's origin.
//
// Robust estimation. The first solve (at most eight steps) weighs the
// residuals with Huber's loss (quadratic to `huber` sigma, linear beyond),
// so that a reflected or stale angle pulls with a bounded force. Then every angle whose residual
// exceeds `gate` times the scale is an outlier, the scale being the larger
// of 1 (the noise) and the residuals' robust spread (1.4826 times their
// median magnitude: where the stations' calibration is off, residuals
// exceed the noise everywhere, and the gate follows them). The pose is
// solved again by least squares on the inliers, and the gate repeated
// until the inliers stay the same (at most three rounds).
//
// Starts. The previous frame's pose when the caller gives one. Otherwise,
// or when the angles do not agree with it (fewer than half inliers, or an
// RMS residual of the inliers above 2 sigma, or above twice the prior's own
// RMS where that is larger), every
// station that saw at least four sensors on both sweeps proposes the pose
// that MleSolve finds from its own corrected angles, and where two or more
// stations saw three or more common sensors on both sweeps, the rigid fit
// of the layout to the sensors triangulated from their rays proposes one
// more; each proposal is refined and gated, and the one with the most
// inliers (then the lowest cost) wins: a small RANSAC over the stations.
//
// Status. A full pose (ok) needs at least kMinPoseAngles inlier angles on
// at least three sensors: one station's four sensors on both sweeps are
// enough. With fewer, or where the six parameters are not determined (the
// normal matrix, scaled to a unit diagonal, has a Cholesky pivot ratio below
// 1e-12, or the position's standard deviation exceeds max_position_sigma),
// the position alone is solved with the orientation held from the
// prior (position_only; it needs kMinPositionAngles angles); without a
// prior that is too_few (or degenerate). So is a full pose whose
// orientation is barely fixed (a standard deviation above
// max_orientation_sigma, as for a small board seen by one station), when
// the prior's orientation is more certain.
//
// Covariance: (J^T J)^-1 over the inliers, in units of sigma, scaled by the
// reduced chi-square of the inliers where that is above 1 (so that a
// calibration error that shows in the residuals widens the covariance as
// much as it shows).
#ifndef ORTHOPOSE_TRACKING_FRAME_SOLVER_H
#define ORTHOPOSE_TRACKING_FRAME_SOLVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

inline constexpr int kMinPoseAngles = 8;
inline constexpr int kMinPositionAngles = 3;

// The default window of a room: one sweep period (see above).
ORTHOPOSE_TRACKING_EXPORT double DefaultWindow(const Room &room);

// Where the frames of a stream of angles in time order begin (see above).
class ORTHOPOSE_TRACKING_EXPORT FrameSplitter {
public:
    // std::invalid_argument for a window that is not positive and finite.
    explicit FrameSplitter(double window);
    // True when the angle begins a new frame (the first angle does), false
    // when it joins the frame under way.
    bool Add(const Measurement &measurement);

private:
    double window_;
    double start_ = 0;
    bool open_ = false;
    std::vector<long long> keys_; // station, sensor, sweep of the frame's angles
};

// The frames of angles sorted by time: [begin, end) index ranges, in order.
// std::invalid_argument for a window that is not positive and finite.
ORTHOPOSE_TRACKING_EXPORT std::vector<std::pair<std::size_t, std::size_t>>
SplitFrames(std::span<const Measurement> measurements, double window);

struct FrameOptions {
    double huber = 3;   // sigma
    double gate = 4;    // scales
    int max_iterations = 30;
    // A pose whose position has a larger standard deviation along some
    // axis is no pose: degenerate.
    double max_position_sigma = 0.25; // metres
    // A full pose whose orientation has a larger standard deviation about
    // some axis gives way to the position with the prior's orientation held,
    // where the prior's is more certain.
    double max_orientation_sigma = 0.05; // radians
};

class ORTHOPOSE_TRACKING_EXPORT FrameSolver {
public:
    // Keeps references to room and body, which must outlive the solver.
    FrameSolver(const Room &room, const Body &body, FrameOptions options = {});

    // The pose of one frame of angles at their mean time. prior, when
    // given, is the pose to start from and whose orientation position_only
    // holds (with its orientation's covariance, which then enters the
    // position's: a held orientation that is off moves the position). motion, when given, moves each sensor to where it was at its
    // angle's time (the angles of a frame of an object moving at 0.5 m/s
    // are taken up to 10 ms apart: 5 mm). Angles of stations the room
    // lacks, of sensors the body lacks, of a sweep other than 0 and 1 or
    // that are not finite are not used (they count in `measurements`, not
    // in `rejected`).
    PoseEstimate Solve(std::span<const Measurement> frame, const PoseEstimate *prior = nullptr,
                       const Motion *motion = nullptr);

    // For each angle of the last Solve's frame, in its order: whether it
    // was left out as an outlier.
    std::span<const std::uint8_t> rejected() const;

    ~FrameSolver();
    FrameSolver(FrameSolver &&) noexcept;
    FrameSolver &operator=(FrameSolver &&) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orthopose::tracking

#endif
