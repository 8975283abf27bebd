// SPDX-License-Identifier: MIT
// The EPnP linear start: the pose on exact data of general and planar
// objects, with the fewest rays and with many, near and wide and far and
// narrow; a good start on noisy rays near and wide; and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pnp.h"
#include "ray_scene.h"
#include <orthopose/linalg/symmetric_eigen.h>

namespace {

using orthopose::pnp::epnp;
using orthopose::pnp::RigidPose;
using ray_test::Shape;

struct Case {
    const char *name;
    Shape shape;
    int n;
};

// 5 rays leave a two-dimensional null space for a general object, and 4 a
// one-dimensional one for a plate; from 6 (5 on a plate) the null vector is
// unique. Far and narrow, the constraints have four small eigenvalues.
const Case kCases[] = {
    {"general, 5 rays", {0.1, 0.5, 4.0, ray_test::deg(120.0), false}, 5},
    {"general, 6 rays", {0.1, 0.5, 4.0, ray_test::deg(120.0), false}, 6},
    {"general, 32 rays, near", {0.5, 0.5, 1.5, ray_test::deg(120.0), false}, 32},
    {"general, 16 rays, far", {0.05, 3.0, 7.0, ray_test::deg(60.0), false}, 16},
    {"plate, 4 rays", {0.1, 0.5, 4.0, ray_test::deg(120.0), true}, 4},
    {"plate, 16 rays, near", {0.5, 0.5, 1.5, ray_test::deg(120.0), true}, 16},
    {"plate, 8 rays, far", {0.05, 3.0, 7.0, ray_test::deg(60.0), true}, 8},
};

// Every instance gives a pose, typically to 1e-12 and all but a few in a
// thousand (ill-conditioned ones) to 1e-9.
TEST(EPnP, RecoversThePoseFromExactRays)
{
    ray_test::sim::NoiseSource rng(2009);
    for (const Case &c : kCases) {
        constexpr int kInstances = 1000;
        int failures = 0, misses = 0;
        std::vector<double> errors;
        for (int instance = 0; instance < kInstances; ++instance) {
            const ray_test::Instance in = ray_test::random_instance(rng, c.n, c.shape);
            RigidPose pose;
            if (!epnp(pose, in.rays, in.points, in.n)) {
                ++failures;
                continue;
            }
            const double error = ray_test::pose_distance(in.truth, pose, in.distance);
            errors.push_back(error);
            if (!(error <= 1e-9))
                ++misses;
        }
        EXPECT_EQ(failures, 0) << c.name;
        EXPECT_LE(misses, kInstances / 200) << c.name;
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        EXPECT_LE(errors[errors.size() / 2], 1e-12) << c.name;
    }
}

// Near and wide, with 1 mrad of noise on the angles, the start is within a
// few noise-widths of the truth on nearly every instance: a refinement from
// it converges to the right minimum.
TEST(EPnP, IsAGoodStartOnNoisyRaysNearAndWide)
{
    ray_test::sim::NoiseSource rng(7);
    constexpr double kNoise = 1e-3;
    for (const bool planar : {false, true}) {
        const Shape shape{0.5, 0.5, 1.0, ray_test::deg(120.0), planar};
        std::vector<double> rotation;
        int failures = 0;
        for (int instance = 0; instance < 1000; ++instance) {
            ray_test::Instance in = ray_test::random_instance(rng, 16, shape);
            for (int i = 0; i < in.n; ++i) {
                const double *f = in.rays[i];
                const auto noise = rng.GaussianPair();
                orthopose::pnp::bearing(in.rays[i], std::atan2(f[0], f[1]) + kNoise * noise[0],
                                        std::atan2(f[2], f[1]) + kNoise * noise[1]);
            }
            RigidPose pose;
            if (!epnp(pose, in.rays, in.points, in.n)) {
                ++failures;
                continue;
            }
            double worst = 0.0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    worst = std::fmax(worst, std::fabs(pose.R[r][c] - in.truth.R[r][c]));
            rotation.push_back(worst);
        }
        EXPECT_EQ(failures, 0) << (planar ? "plate" : "general");
        std::sort(rotation.begin(), rotation.end());
        EXPECT_LE(rotation[rotation.size() / 2], 0.005) << (planar ? "plate" : "general");
        EXPECT_LE(rotation[rotation.size() * 99 / 100], 0.05) << (planar ? "plate" : "general");
    }
}

// Whether the first four points span a volume: their smallest principal
// scatter is above 1e-4 of their largest (EPnP takes them as a plate below
// 1e-6, and four points of a box come that close now and then).
bool first_four_span_a_volume(const ray_test::Instance &in)
{
    double c[3] = {};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            c[k] += 0.25 * in.points[i][k];
    orthopose::linalg::Mat33 scatter{};
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                scatter[a][b] += (in.points[i][a] - c[a]) * (in.points[i][b] - c[b]);
    const orthopose::linalg::Vec3 w = orthopose::linalg::SymmetricEigen3(scatter).values;
    return w[2] > 1e-4 * w[0];
}

// Too few rays, collinear points, one line of rays.
TEST(EPnP, FailsWithoutEnoughConstraints)
{
    ray_test::sim::NoiseSource rng(11);
    const Shape general{0.1, 0.5, 4.0, ray_test::deg(120.0), false};
    const Shape plate{0.1, 0.5, 4.0, ray_test::deg(120.0), true};
    RigidPose pose;
    for (int instance = 0; instance < 100; ++instance) {
        ray_test::Instance in;
        do
            in = ray_test::random_instance(rng, 8, general);
        while (!first_four_span_a_volume(in));
        EXPECT_FALSE(epnp(pose, in.rays, in.points, 4)) << "4 rays of a general object";
        in = ray_test::random_instance(rng, 8, plate);
        EXPECT_FALSE(epnp(pose, in.rays, in.points, 3)) << "3 rays of a plate";

        in = ray_test::random_instance(rng, 8, general);
        ray_test::Instance line = in;
        for (int i = 0; i < line.n; ++i)
            for (int k = 0; k < 3; ++k)
                line.points[i][k] = line.points[0][k] + 0.1 * i * (line.points[1][k] - line.points[0][k]);
        EXPECT_FALSE(epnp(pose, line.rays, line.points, line.n)) << "collinear points";

        ray_test::Instance one_ray = in;
        for (int i = 1; i < one_ray.n; ++i)
            for (int k = 0; k < 3; ++k)
                one_ray.rays[i][k] = one_ray.rays[0][k];
        EXPECT_FALSE(epnp(pose, one_ray.rays, one_ray.points, one_ray.n)) << "one line of rays";
    }
}

} // namespace
