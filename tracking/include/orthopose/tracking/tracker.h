// SPDX-License-Identifier: MIT
// The tracker: angles (and inertial samples) in, per-frame poses and the
// filter's poses out, frame by frame.
//
// Each frame (see frame_solver.h) is solved on its own, from the previous
// frame's pose when that is at most `prior_max_age` old. With
// motion_compensation, the object's motion moves each sensor to where it
// was when its angle was measured, and the start to the frame's time: the
// filter's velocity and angular velocity while it follows the object and
// knows them (standard deviations up to 0.1 m/s and 1 rad/s; with what
// frame_acceleration and frame_angular_acceleration change over a window
// added to their uncertainty), otherwise the motion of the recent frames of
// status ok (the slope of a weighted least-squares quadratic through their
// positions and orientations over the last 0.12 s, each component only
// where it exceeds twice its standard deviation).
//
// The filter starts at the first frame with a position (ok, or
// position_only with the held orientation's covariance) for which the
// recent frames give a motion (three frames of status ok over at least
// 40 ms) and which two stations or more saw, or whose position sigma is at
// most `start_max_sigma` on every axis; it starts with that pose and
// motion. Then it takes the angles of every frame one by one about the
// frame's time (PoseFilter::UpdateNear), the inertial samples before them
// given first, but for those its frame's gate left out where the frame
// has a position (that gate has seen all of the frame's angles together;
// the filter's, one angle at a time, lets grazing reflections through);
// its pose is reported at the frame's time. It restarts so
// when it has accepted no angle for `max_gap` seconds, or when
// `restart_frames` frames in a row had more angles rejected than accepted
// (at least four rejected) or a position of status ok more than
// `restart_distance` standard deviations from the filter's while the
// accepted angles' mean normalised innovation squared exceeds still_nis:
// the filter has lost the object that the frames still see.
//
// The filter weighs the angles by the noise they show: the square root of
// the per-frame fits' reduced chi-square (their RMS in units of sigma,
// squared), averaged over the frames of status ok with weight
// `noise_memory` for the newest, and never below 1, scales every sigma.
// Where the stations' calibration is off, the angles of different stations
// disagree by more than their noise, and a filter that believed the noise
// alone would reject them all.
#ifndef ORTHOPOSE_TRACKING_TRACKER_H
#define ORTHOPOSE_TRACKING_TRACKER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <orthopose/tracking/filter.h>
#include <orthopose/tracking/frame_solver.h>
#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

struct TrackOptions {
    double window = 0; // seconds; 0 takes DefaultWindow(room)
    FrameOptions frame;
    FilterOptions filter;
    bool use_imu = true;        // feed inertial samples to the filter
    bool motion_compensation = true;
    // The accelerations whose change of the filter's motion over one window
    // the frames take as the motion's uncertainty (outside the still mode):
    // a hand-held or head-worn object's.
    double frame_acceleration = 2;         // m/s^2
    double frame_angular_acceleration = 4; // rad/s^2
    double prior_max_age = 0.2; // seconds
    // The variance of an orientation held from frame to frame grows by the
    // square of this per second (rad/s/sqrt(Hz)).
    double held_rotation_noise = 0.3;
    double max_gap = 0.5;       // seconds
    int restart_frames = 3;
    // A frame whose position lies farther from the filter's than this many
    // standard deviations (Mahalanobis, both covariances) counts towards a
    // restart as a frame of refused angles does.
    double restart_distance = 5;
    // The filter (re)starts only at a frame seen by two stations or more,
    // or whose position has standard deviations up to this (metres) on
    // every axis.
    double start_max_sigma = 0.01;
    // Still mode: once the filter's speed has stayed below still_speed
    // (m/s), or below three standard deviations of its velocity (the
    // largest axis'), for still_time (s), the process noise of the motion without an
    // IMU is scaled by still_factor, so that an object standing still is
    // averaged over longer; `still_surprises` frames in a row whose
    // accepted angles' mean normalised innovation squared exceeds
    // still_nis, or that have more angles refused than accepted, end it (one
    // such frame alone is the chance of a few angles; an object that has
    // started to move keeps surprising the filter), and so does a speed
    // above those limits. A still_factor of 1 turns it off.
    double still_speed = 0.005;
    double still_time = 0.5;
    double still_factor = 0.03;
    double still_nis = 3;
    int still_surprises = 2;
    double noise_memory = 0.1;
    // Track() calls this with the angles taken so far and their total, every
    // `progress_every` angles and once at the end, for a program to show
    // progress (the library prints nothing).
    std::function<void(std::size_t done, std::size_t total)> progress;
    std::size_t progress_every = 1 << 18;
};

struct TrackCounts {
    std::size_t measurements = 0;
    std::size_t frames = 0;
    std::size_t frames_ok = 0;
    std::size_t frames_position_only = 0;
    std::size_t frame_rejected = 0;  // angles the frames' gates left out
    std::size_t filter_accepted = 0;
    std::size_t filter_rejected = 0; // angles the filter's gate left out
    std::size_t restarts = 0;        // the first start included
};

// Bits of the per-angle flags.
inline constexpr std::uint8_t kFrameRejected = 1;  // left out by its frame's gate
inline constexpr std::uint8_t kFilterRejected = 2; // left out by the filter's gate
inline constexpr std::uint8_t kFilterSkipped = 4;  // not given to the filter: its frame left it out
inline constexpr std::uint8_t kFilterAccepted = 8; // taken by the filter

// What one frame gave.
struct FrameOutput {
    PoseEstimate frame;
    // The filter's pose after the frame's angles, once the filter runs.
    std::optional<PoseEstimate> filtered;
    // Per angle of the frame, in the order added: kFrameRejected |
    // kFilterRejected | kFilterSkipped | kFilterAccepted.
    std::vector<std::uint8_t> flags;
};

class ORTHOPOSE_TRACKING_EXPORT Tracker {
public:
    // Keeps references to room and body, which must outlive the tracker.
    // std::invalid_argument for an empty room or body, or a window that is
    // not positive and finite.
    Tracker(const Room &room, const Body &body, TrackOptions options = {});
    ~Tracker();
    Tracker(Tracker &&) noexcept;
    Tracker &operator=(Tracker &&) noexcept;

    // An inertial sample, in time order; give each before the angles that
    // follow it in time (samples a little ahead of the angles help: the
    // filter interpolates between samples).
    void AddImu(const ImuSample &sample);
    // An angle, in time order (an earlier one is taken as if at the time of
    // the latest). When it closes the frame before it, that frame's output.
    std::optional<FrameOutput> Add(const Measurement &measurement);
    // The frame under way, closed now.
    std::optional<FrameOutput> Flush();

    const TrackCounts &counts() const;
    double window() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct TrackResult {
    std::vector<PoseEstimate> frames;   // one per frame, failures included
    std::vector<PoseEstimate> filtered; // one per frame from the filter's start
    // Per angle, in the order given: kFrameRejected | kFilterRejected |
    // kFilterSkipped | kFilterAccepted.
    std::vector<std::uint8_t> flags;
    TrackCounts counts;
};

// The whole of a recording: the angles sorted by time (stably) and merged
// with the inertial samples in time order (a sample before an angle of the
// same time).
ORTHOPOSE_TRACKING_EXPORT TrackResult Track(const Room &room, const Body &body,
                                            std::span<const Measurement> measurements,
                                            std::span<const ImuSample> imu = {}, const TrackOptions &options = {});

} // namespace orthopose::tracking

#endif
