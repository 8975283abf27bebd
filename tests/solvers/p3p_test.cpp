// SPDX-License-Identifier: MIT
// The Lambda Twist P3P solver on thousands of random exact instances (the
// true pose must be among its outputs, and every output must be a pose that
// puts the points on their rays) and on degenerate and nearly degenerate
// input (no pose, or finite poses, never NaN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pnp.h"
#include "ray_scene.h"

namespace {

using orthopose::pnp::p3p;
using orthopose::pnp::RigidPose;
using ray_test::Shape;

// The largest of |R^T R - I|, |det R - 1| and the sines of the angles between
// each ray and its point as the pose places it (0 when the point is on its
// ray in front of the station, 1 or more behind it).
double solution_error(const RigidPose &pose, const double rays[3][3], const double points[3][3])
{
    double e = 0.0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k)
                dot += pose.R[k][a] * pose.R[k][b];
            e = std::fmax(e, std::fabs(dot - (a == b ? 1.0 : 0.0)));
        }
    const auto &R = pose.R;
    const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                       R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                       R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
    e = std::fmax(e, std::fabs(det - 1.0));
    for (int i = 0; i < 3; ++i) {
        double p[3];
        ray_test::apply(p, pose, points[i]);
        const double norm = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double along = (p[0] * rays[i][0] + p[1] * rays[i][1] + p[2] * rays[i][2]) / norm;
        const double c[3] = {p[1] * rays[i][2] - p[2] * rays[i][1], p[2] * rays[i][0] - p[0] * rays[i][2],
                             p[0] * rays[i][1] - p[1] * rays[i][0]};
        const double sine = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / norm;
        e = std::fmax(e, along > 0.0 ? sine : 1.0 - along);
    }
    return e;
}

// The condition number of the three quadrics |lambda_i y_i - lambda_j y_j|^2
// = |x_i - x_j|^2 in the distances lambda at the true pose: the Jacobian's
// Frobenius norm times its inverse's. It is large where two solutions come
// close to merging (the station near the cylinder through the points'
// circumcircle) and where the station sees the points' plane edge-on.
double quadrics_condition(const ray_test::Instance &in)
{
    double lambda[3];
    for (int i = 0; i < 3; ++i) {
        double p[3];
        ray_test::apply(p, in.truth, in.points[i]);
        lambda[i] = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
    constexpr int pair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double J[3][3] = {};
    for (int e = 0; e < 3; ++e) {
        const int i = pair[e][0], j = pair[e][1];
        const double b = orthopose::pnp::dot(in.rays[i], in.rays[j]);
        J[e][i] = 2.0 * (lambda[i] - b * lambda[j]);
        J[e][j] = 2.0 * (lambda[j] - b * lambda[i]);
    }
    double adj[3][3]; // rows: cross products of J's rows, the columns of adj(J)
    for (int r = 0; r < 3; ++r) {
        const double *u = J[(r + 1) % 3], *v = J[(r + 2) % 3];
        adj[r][0] = u[1] * v[2] - u[2] * v[1];
        adj[r][1] = u[2] * v[0] - u[0] * v[2];
        adj[r][2] = u[0] * v[1] - u[1] * v[0];
    }
    const double det = orthopose::pnp::dot(J[0], adj[0]);
    double norm2 = 0.0, adj_norm2 = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            norm2 += J[r][c] * J[r][c];
            adj_norm2 += adj[r][c] * adj[r][c];
        }
    return std::sqrt(norm2 * adj_norm2) / std::fabs(det);
}

struct Family {
    const char *name;
    Shape shape;
};

// Objects of 4 cm to 2 m at 0.3 to 10 m, within fields of 60 to 120
// degrees.
const Family kFamilies[] = {
    {"puck, near, wide", {0.05, 0.3, 1.0, ray_test::deg(120.0), false}},
    {"headset, 1-7 m, wide", {0.1, 1.0, 7.0, ray_test::deg(120.0), false}},
    {"frame, 0.5-2 m, wide", {0.5, 0.5, 2.0, ray_test::deg(120.0), false}},
    {"box, far, narrow", {0.02, 2.0, 10.0, ray_test::deg(60.0), false}},
    {"big box, near, wide", {1.0, 0.5, 3.0, ray_test::deg(120.0), false}},
    {"plate, wide", {0.1, 0.5, 4.0, ray_test::deg(120.0), true}},
};

// Every output is a solution, and the true pose is among them to 1e-9 (of
// the distance, for the translation) wherever the quadrics are not badly
// conditioned at it (condition number up to 1e3). Beyond that the
// polish cannot always undo the rounding of the closed form, which the
// plate's triangles seen nearly edge-on show most: their misses, more than
// 1e-9 off or not found, stay below 1 in 200.
TEST(P3P, FindsTheTruePoseAmongValidSolutionsOnRandomExactInstances)
{
    ray_test::sim::NoiseSource rng(2018);
    for (const Family &family : kFamilies) {
        constexpr int kInstances = 5000;
        int misses = 0;
        double worst_conditioned = 0.0, worst_solution = 0.0;
        std::vector<double> errors;
        for (int instance = 0; instance < kInstances; ++instance) {
            const ray_test::Instance in = ray_test::random_instance(rng, 3, family.shape);
            RigidPose poses[4];
            const int count = p3p(poses, in.rays, in.points);
            ASSERT_GE(count, 0);
            ASSERT_LE(count, 4);
            double best = INFINITY;
            for (int k = 0; k < count; ++k) {
                best = std::fmin(best, ray_test::pose_distance(in.truth, poses[k], in.distance));
                worst_solution = std::fmax(worst_solution, solution_error(poses[k], in.rays, in.points));
            }
            errors.push_back(best);
            if (!(best <= 1e-9))
                ++misses;
            if (quadrics_condition(in) <= 1e3)
                worst_conditioned = std::fmax(worst_conditioned, best);
        }
        std::nth_element(errors.begin(), errors.begin() + kInstances / 2, errors.end());
        EXPECT_LE(worst_conditioned, 1e-9) << family.name;
        EXPECT_LE(errors[kInstances / 2], 1e-12) << family.name;
        EXPECT_LE(misses, kInstances / 200) << family.name;
        EXPECT_LE(worst_solution, 1e-9) << family.name;
    }
}

// The rays of the object's points from a random pose, or the points moved
// onto a line or onto each other, or two rays made one.
struct Degeneracy {
    const char *name;
    // Makes the instance degenerate, up to a relative offset eps.
    void (*make)(ray_test::Instance &in, double eps);
};

void collinear(ray_test::Instance &in, double eps)
{
    // Point 2 on the line through points 0 and 1, moved off it by eps of
    // their distance; its ray follows.
    double p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = in.points[0][k] + 0.7 * (in.points[1][k] - in.points[0][k]);
    double d = 0.0;
    for (int k = 0; k < 3; ++k)
        d += (in.points[1][k] - in.points[0][k]) * (in.points[1][k] - in.points[0][k]);
    p[2] += eps * std::sqrt(d);
    for (int k = 0; k < 3; ++k)
        in.points[2][k] = p[k];
    double s[3];
    ray_test::apply(s, in.truth, p);
    const double norm = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (int k = 0; k < 3; ++k)
        in.rays[2][k] = s[k] / norm;
}

void coincident_points(ray_test::Instance &in, double eps)
{
    for (int k = 0; k < 3; ++k)
        in.points[1][k] = in.points[0][k] + (k == 0 ? eps : 0.0);
}

void coincident_rays(ray_test::Instance &in, double eps)
{
    double norm = 0.0;
    for (int k = 0; k < 3; ++k) {
        in.rays[1][k] = in.rays[0][k] + (k == 2 ? eps : 0.0);
        norm += in.rays[1][k] * in.rays[1][k];
    }
    for (int k = 0; k < 3; ++k)
        in.rays[1][k] /= std::sqrt(norm);
}

void all_rays_one(ray_test::Instance &in, double eps)
{
    for (int i = 1; i < 3; ++i) {
        double norm = 0.0;
        for (int k = 0; k < 3; ++k) {
            in.rays[i][k] = in.rays[0][k] + (k == i - 1 ? eps : 0.0);
            norm += in.rays[i][k] * in.rays[i][k];
        }
        for (int k = 0; k < 3; ++k)
            in.rays[i][k] /= std::sqrt(norm);
    }
}

const Degeneracy kDegeneracies[] = {
    {"collinear points", collinear},
    {"coincident points", coincident_points},
    {"coincident rays", coincident_rays},
    {"all rays one", all_rays_one},
};

// Exactly degenerate input has no pose; nearly degenerate input may have
// poses, but only finite ones.
TEST(P3P, DegenerateInputGivesNoPoseAndNearlyDegenerateInputNoNaN)
{
    ray_test::sim::NoiseSource rng(3);
    const Shape shape{0.1, 0.5, 5.0, ray_test::deg(120.0), false};
    for (const Degeneracy &degeneracy : kDegeneracies)
        for (int instance = 0; instance < 200; ++instance) {
            ray_test::Instance in = ray_test::random_instance(rng, 3, shape);
            RigidPose poses[4];
            degeneracy.make(in, 0.0);
            EXPECT_EQ(p3p(poses, in.rays, in.points), 0) << degeneracy.name;
            for (const double eps : {1e-14, 1e-12, 1e-10, 1e-8, 1e-6, 1e-4}) {
                ray_test::Instance near = ray_test::random_instance(rng, 3, shape);
                degeneracy.make(near, eps);
                const int count = p3p(poses, near.rays, near.points);
                ASSERT_GE(count, 0);
                ASSERT_LE(count, 4);
                for (int k = 0; k < count; ++k)
                    for (int r = 0; r < 3; ++r) {
                        ASSERT_TRUE(std::isfinite(poses[k].t[r])) << degeneracy.name << " " << eps;
                        for (int c = 0; c < 3; ++c)
                            ASSERT_TRUE(std::isfinite(poses[k].R[r][c]))
                                << degeneracy.name << " " << eps;
                    }
            }
        }
}

// Non-finite input is not a solution either.
TEST(P3P, NonFiniteInputGivesNoPose)
{
    ray_test::sim::NoiseSource rng(4);
    const Shape shape{0.1, 0.5, 5.0, ray_test::deg(120.0), false};
    for (const double bad : {NAN, INFINITY})
        for (int which = 0; which < 6; ++which) {
            ray_test::Instance in = ray_test::random_instance(rng, 3, shape);
            (which < 3 ? in.rays : in.points)[which % 3][which % 2] = bad;
            RigidPose poses[4];
            EXPECT_EQ(p3p(poses, in.rays, in.points), 0) << which << " " << bad;
        }
}

} // namespace
