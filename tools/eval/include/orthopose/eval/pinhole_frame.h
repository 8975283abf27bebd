// SPDX-License-Identifier: MIT
// The station's frame seen as a pinhole camera, for peers that take the
// standard camera model (identity intrinsics, no distortion).
//
// The station looks along +y with +z up; such a camera looks along +z with
// +y down. The camera coordinates of a station point (x', y', z') are
// (x', -z', y'): a proper rotation (determinant +1) of the station's frame,
// so a camera_from_object pose turns into station_from_object by a rotation
// alone. The point projects to (x'/y', -z'/y') = (tan a0, -tan a1), where a0
// and a1 are its sweep angles.
#ifndef ORTHOPOSE_EVAL_PINHOLE_FRAME_H
#define ORTHOPOSE_EVAL_PINHOLE_FRAME_H

#include <array>
#include <cmath>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/testing/scene_sim.h>

namespace orthopose::eval {

// camera = kCameraFromStation * station.
inline constexpr sim::Mat33 kCameraFromStation{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};

// The normalised image point at which the camera sees sweep angles (a0, a1).
inline std::array<double, 2> ImagePoint(double a0, double a1) { return {std::tan(a0), -std::tan(a1)}; }

// station_from_object from camera_from_object (R_cam, t_cam): both turned by
// the transpose of kCameraFromStation.
inline sim::Pose StationFromCamera(const sim::Mat33& R_cam, const sim::Vec3& t_cam) {
    using linalg::operator*;
    const sim::Mat33 station_from_camera = linalg::Transposed(kCameraFromStation);
    return {station_from_camera * R_cam, station_from_camera * t_cam};
}

} // namespace orthopose::eval

#endif
