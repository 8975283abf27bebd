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

#include <orthopose/testing/scene_sim.h>

namespace orthopose::eval {

// camera = kCameraFromStation * station.
inline constexpr sim::Mat33 kCameraFromStation{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};

// The normalised image point at which the camera sees sweep angles (a0, a1).
inline std::array<double, 2> ImagePoint(double a0, double a1) { return {std::tan(a0), -std::tan(a1)}; }

// station_from_object from camera_from_object (R_cam, t_cam): both turned by
// the transpose of kCameraFromStation.
inline sim::Pose StationFromCamera(const sim::Mat33& R_cam, const sim::Vec3& t_cam) {
    const sim::Mat33& C = kCameraFromStation;
    sim::Pose pose{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            pose.R[r][c] = C[0][r] * R_cam[0][c] + C[1][r] * R_cam[1][c] + C[2][r] * R_cam[2][c];
        pose.t[r] = C[0][r] * t_cam[0] + C[1][r] * t_cam[1] + C[2][r] * t_cam[2];
    }
    return pose;
}

} // namespace orthopose::eval

#endif
