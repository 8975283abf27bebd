// SPDX-License-Identifier: MIT
// The absolute pose error of a track against a reference track (motion
// capture, or a simulation's truth), after the time offset and the rigid
// transform between their frames are estimated, as trajectory-evaluation
// tools do.
//
// Matching. A pose of the track at time t is compared with the reference
// at t + time_offset, interpolated between the two reference poses around
// it (linearly in position, by slerp in orientation) when they are at most
// max_gap apart; elsewhere it is not matched. Only track poses with a
// position (ok, position_only) are matched; rotation errors are taken only
// where the track's status is ok and both have an orientation.
//
// Alignment. kRigid: the rotation and translation reference_from_track
// that minimise the sum of squared position differences over the matched
// poses (the closed form of Umeyama and Horn, without scale, by the
// singular value decomposition of the cross-covariance); kNone:
// the identity (the frames are the same). The rotation error is the angle
// of R_ref^T R_align R_track: the object's frames of both tracks are taken
// to be the same.
//
// Time offset. With search > 0, the offset within [guess - search,
// guess + search] that minimises the RMS position error after the
// alignment, among the offsets that match at least half the track's poses:
// a grid of 101 offsets, then a golden-section search around the best. With
// search 0 the guess is used as it is.
#ifndef ORTHOPOSE_TRACKING_COMPARE_H
#define ORTHOPOSE_TRACKING_COMPARE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/pose_csv.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

enum class Alignment { kRigid, kNone };

struct CompareOptions {
    double time_offset = 0; // reference time = track time + time_offset (seconds)
    double search = 0;      // seconds; 0 keeps time_offset
    double max_gap = 0.05;  // seconds between the reference poses interpolated
    Alignment alignment = Alignment::kRigid;
};

struct ErrorStats {
    std::size_t count = 0;
    double rms = PoseEstimate::kNaN;
    double median = PoseEstimate::kNaN;
    double p95 = PoseEstimate::kNaN; // the nearest-rank 95th percentile
    double max = PoseEstimate::kNaN;
};

// The statistics of non-negative errors (NaN ones left out).
ORTHOPOSE_TRACKING_EXPORT ErrorStats Statistics(std::vector<double> errors);

struct ORTHOPOSE_TRACKING_EXPORT Comparison {
    double time_offset = 0;
    bool offset_searched = false;
    double search = 0;
    Alignment alignment = Alignment::kRigid;
    Pose reference_from_track;
    std::size_t track_poses = 0; // track poses with a position
    ErrorStats position;         // metres
    ErrorStats rotation;         // radians; count 0 where none was compared

    // Per matched pose, in the track's order.
    std::vector<double> time; // the track's time
    std::vector<Vec3> aligned; // the track's position, aligned
    std::vector<Vec3> reference;
    std::vector<double> position_error;
    std::vector<double> rotation_error; // NaN where not compared

    // How the tracks were synchronised and aligned, in one line: the time
    // offset (and whether it was searched), the transform's rotation angle
    // and axis and its translation, the poses matched.
    ORTHOPOSE_TRACKING_EXPORT std::string Describe() const;
};

// std::invalid_argument when no pose of the track matches, or when
// kRigid has fewer than three matched poses.
ORTHOPOSE_TRACKING_EXPORT Comparison ComparePoses(const PoseTrack &reference, const PoseTrack &track,
                                                  const CompareOptions &options = {});

// An SVG image of a comparison: a top view (x, y) of both tracks in the
// reference's frame, their x, y and z over the track's time, and the
// position error (and the rotation error, where there is one) over time,
// with the alignment and the statistics in the caption.
ORTHOPOSE_TRACKING_EXPORT std::string ComparisonSvg(const Comparison &comparison, std::string_view title);

} // namespace orthopose::tracking

#endif
