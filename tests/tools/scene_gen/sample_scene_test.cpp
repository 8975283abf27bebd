// SPDX-License-Identifier: MIT
// The bundled sample scene (SAMPLE_SCENE_DIR) is a realistic input for the
// driver: enough sensors on both axes, not coplanar, some on one axis only,
// and angles that agree with its true poses within the stated noise.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include <test_support/fscanf_scene.h>
#include <orthopose/linalg/symmetric_eigen.h>
#include <orthopose/testing/scene_sim.h>

namespace {

using namespace orthopose::sim;

const FscanfScene& Scene() {
    static const FscanfScene scene = ReadSceneWithFscanf(SAMPLE_SCENE_DIR);
    return scene;
}

TEST(SampleScene, StationZeroSeesEnoughNonCoplanarSensorsOnBothAxes) {
    const FscanfScene& scene = Scene();
    ASSERT_TRUE(scene.ptinfo_fully_read);
    bool seen[32][2] = {};
    for (const PtinfoRecord& r : scene.records)
        if (r.lh == 0) seen[r.sensor][r.axis] = true;
    std::vector<std::array<float, 3>> both;
    int one_axis = 0;
    for (int i = 0; i < 32; ++i) {
        if (seen[i][0] && seen[i][1]) both.push_back(scene.positions[i]);
        one_axis += seen[i][0] != seen[i][1];
    }
    EXPECT_GE(both.size(), 8u);
    EXPECT_GE(one_axis, 2);

    double mean[3] = {};
    orthopose::linalg::Mat33 cov{};
    for (const auto& p : both)
        for (int k = 0; k < 3; ++k) mean[k] += p[k] / both.size();
    for (const auto& p : both)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) cov[i][j] += (p[i] - mean[i]) * (p[j] - mean[j]) / both.size();
    // RMS distance from the best-fitting plane: more than 1 cm.
    EXPECT_GT(std::sqrt(orthopose::linalg::SymmetricEigen3(cov).values[2]), 0.01);
}

TEST(SampleScene, AnglesAgreeWithTheTruePosesAndFacingSensors) {
    const FscanfScene& scene = Scene();
    const auto poses = ReadTruePoses(std::string(SAMPLE_SCENE_DIR) + "/true_pose.txt");
    ASSERT_EQ(poses.size(), 2u);
    const Layout layout = HeadsetLayout();
    for (int i = 0; i < 32; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(scene.positions[i][k], float(layout[i].position[k]));

    int records[2] = {};
    double sum2 = 0, worst = 0;
    for (const PtinfoRecord& r : scene.records) {
        ASSERT_TRUE(r.lh == 0 || r.lh == 1);
        ++records[r.lh];
        const Pose& pose = poses[r.lh].pose;
        const Vec3 p = Apply(pose, layout[r.sensor].position);
        const double error = r.angle - SweepAngles(p)[r.axis];
        sum2 += error * error;
        worst = std::fmax(worst, std::abs(error));
        // The sensor faces the station.
        const Vec3 to_station = StationPosition(pose);
        const Vec3 d = {to_station[0] - layout[r.sensor].position[0], to_station[1] - layout[r.sensor].position[1],
                        to_station[2] - layout[r.sensor].position[2]};
        const Vec3& n = layout[r.sensor].normal;
        EXPECT_GT((n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
                  std::cos(70 * std::numbers::pi / 180))
            << r.sensor;
    }
    EXPECT_GT(records[1], 8); // the second station, which the driver skips
    const double rms = std::sqrt(sum2 / scene.records.size());
    EXPECT_GT(rms, 0.6e-4);
    EXPECT_LT(rms, 1.5e-4);
    EXPECT_LT(worst, 5e-4);
}

} // namespace
