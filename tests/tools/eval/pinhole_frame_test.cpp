// SPDX-License-Identifier: MIT
#include <cmath>

#include <gtest/gtest.h>

#include <orthopose/eval/pinhole_frame.h>
#include <orthopose/linalg/matrix3.h>

namespace {

using namespace orthopose;
using namespace orthopose::linalg;

TEST(PinholeFrame, CameraFrameIsAProperRotationOfTheStationFrame) {
    const sim::Mat33& C = eval::kCameraFromStation;
    // Exact equality is possible because the matrix just exchanges axes and flips a sign.
    // Orthogonality alone would admit a mirror image; determinant 1 rules that out.
    EXPECT_EQ(Determinant(C), 1);
    EXPECT_EQ(C * Transposed(C), kIdentity3);
    // The station's line of sight is the camera's +z, its up the camera's -y.
    EXPECT_EQ((C * Vec3{0, 1, 0}), (sim::Vec3{0, 0, 1}));
    EXPECT_EQ((C * Vec3{0, 0, 1}), (sim::Vec3{0, -1, 0}));
}

TEST(PinholeFrame, CameraProjectionIsTheImagePointOfTheSweepAngles) {
    const sim::Pose station_from_object =
        sim::LookAt({1.5, -2.0, 1.2}, {0.05, 0.02, -0.01}, {0, 0, 1}, 0.4);
    // x_cam = C (R p + t), so both the rotation and the translation are multiplied by C from the
    // left.
    const sim::Mat33 R_cam = eval::kCameraFromStation * station_from_object.R;
    const sim::Vec3 t_cam = eval::kCameraFromStation * station_from_object.t;
    for (const sim::Vec3& p : {sim::Vec3{0, 0, 0}, sim::Vec3{0.08, -0.03, 0.04}, sim::Vec3{-0.07, 0.05, -0.02}}) {
        const sim::Vec3 s = sim::Apply(station_from_object, p);
        const sim::Vec3 camera = R_cam * p + t_cam;
        // C takes a station point (x, y, z) to (x, -z, y), so the image point expected from the
        // two sweep angles is (x / y, -z / y).
        const std::array<double, 2> a = sim::SweepAngles(s);
        const std::array<double, 2> uv = eval::ImagePoint(a[0], a[1]);
        EXPECT_NEAR(uv[0], camera[0] / camera[2], 1e-12);
        EXPECT_NEAR(uv[1], camera[1] / camera[2], 1e-12);
    }
    // And the camera pose turns back into the station's.
    const sim::Pose back = eval::StationFromCamera(R_cam, t_cam);
    // Undoing C moves and negates entries without real rounding, hence a tolerance as tight as
    // 1e-15.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.R[r][c], station_from_object.R[r][c], 1e-15);
        EXPECT_NEAR(back.t[r], station_from_object.t[r], 1e-15);
    }
}

} // namespace
