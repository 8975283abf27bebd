// SPDX-License-Identifier: MIT
// The receivers' crossing beams, as a peer to compare with: per frame, the
// midpoint of the closest approach of two stations' rays through the
// board's centre.
//
// A station takes part when it saw every sensor of the body on both sweeps
// within the frame (the latest angles of each). Each sensor's raw angles
// are corrected to ideal ones (StationCorrectAngles, as the receivers do);
// the ray through the centre is the ideal direction of the mean of the
// sensors' ideal angles. The first two stations in the order of their ids
// that take part give the position; `delta` is the distance between their
// rays at the closest approach. There is no orientation.
#ifndef ORTHOPOSE_TRACKING_CROSSING_BEAMS_H
#define ORTHOPOSE_TRACKING_CROSSING_BEAMS_H

#include <optional>
#include <span>

#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose_csv.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

struct CrossingBeam {
    double time = 0; // the mean time of the angles used
    Vec3 position{};
    double delta = 0; // metres
    int stations[2] = {0, 0};
};

// Nothing when fewer than two stations saw every sensor, or their rays are
// parallel.
ORTHOPOSE_TRACKING_EXPORT std::optional<CrossingBeam> SolveCrossingBeam(const Room &room, const Body &body,
                                                                        std::span<const Measurement> frame);

// A pose record of status ok, without orientation or sigmas.
ORTHOPOSE_TRACKING_EXPORT PoseRecord ToRecord(const CrossingBeam &beam);

} // namespace orthopose::tracking

#endif
