#include <cmath>

#include <gtest/gtest.h>

#include <orthopose/eval/pinhole_frame.h>

namespace {

using namespace orthopose;

sim::Vec3 Times(const sim::Mat33& m, const sim::Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

sim::Mat33 Product(const sim::Mat33& a, const sim::Mat33& b) {
    sim::Mat33 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return m;
}

TEST(PinholeFrame, CameraFrameIsAProperRotationOfTheStationFrame) {
    const sim::Mat33& C = eval::kCameraFromStation;
    const double det = C[0][0] * (C[1][1] * C[2][2] - C[1][2] * C[2][1]) -
                       C[0][1] * (C[1][0] * C[2][2] - C[1][2] * C[2][0]) +
                       C[0][2] * (C[1][0] * C[2][1] - C[1][1] * C[2][0]);
    EXPECT_EQ(det, 1);
    // The station's line of sight is the camera's +z, its up the camera's -y.
    EXPECT_EQ(Times(C, {0, 1, 0}), (sim::Vec3{0, 0, 1}));
    EXPECT_EQ(Times(C, {0, 0, 1}), (sim::Vec3{0, -1, 0}));
}

TEST(PinholeFrame, CameraProjectionIsTheImagePointOfTheSweepAngles) {
    const sim::Pose station_from_object =
        sim::LookAt({1.5, -2.0, 1.2}, {0.05, 0.02, -0.01}, {0, 0, 1}, 0.4);
    const sim::Mat33 R_cam = Product(eval::kCameraFromStation, station_from_object.R);
    const sim::Vec3 t_cam = Times(eval::kCameraFromStation, station_from_object.t);
    for (const sim::Vec3& p : {sim::Vec3{0, 0, 0}, sim::Vec3{0.08, -0.03, 0.04}, sim::Vec3{-0.07, 0.05, -0.02}}) {
        const sim::Vec3 s = sim::Apply(station_from_object, p);
        const sim::Vec3 c = Times(R_cam, p);
        const sim::Vec3 camera{c[0] + t_cam[0], c[1] + t_cam[1], c[2] + t_cam[2]};
        const std::array<double, 2> a = sim::SweepAngles(s);
        const std::array<double, 2> uv = eval::ImagePoint(a[0], a[1]);
        EXPECT_NEAR(uv[0], camera[0] / camera[2], 1e-12);
        EXPECT_NEAR(uv[1], camera[1] / camera[2], 1e-12);
    }
    // And the camera pose turns back into the station's.
    const sim::Pose back = eval::StationFromCamera(R_cam, t_cam);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.R[r][c], station_from_object.R[r][c], 1e-15);
        EXPECT_NEAR(back.t[r], station_from_object.t[r], 1e-15);
    }
}

} // namespace
