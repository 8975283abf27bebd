// SPDX-License-Identifier: MIT
// Random exact instances for the solvers of pose from rays: an object of
// points in a box about its origin, at a random pose whose points all lie
// within a field of view about the station's axis (0, 1, 0), with the unit
// rays along which the station sees them. Poses and points come from the
// simulator's portable random numbers.
#ifndef ORTHOPOSE_TESTS_SOLVERS_RAY_SCENE_H
#define ORTHOPOSE_TESTS_SOLVERS_RAY_SCENE_H

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pnp.h"
#include <orthopose/testing/scene_sim.h>

namespace ray_test {

namespace sim = orthopose::sim;
using orthopose::pnp::RigidPose;

constexpr int kMaxPoints = 64;

constexpr double deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

struct Instance {
    RigidPose truth;
    double rays[kMaxPoints][3];
    double points[kMaxPoints][3];
    int n = 0;
    double distance; // of the object's origin from the station
};

inline RigidPose rigid(const sim::Pose &pose)
{
    RigidPose out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out.R[i][j] = pose.R[i][j];
        out.t[i] = pose.t[i];
    }
    return out;
}

inline void apply(double out[3], const RigidPose &pose, const double p[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = pose.R[r][0] * p[0] + pose.R[r][1] * p[1] + pose.R[r][2] * p[2] + pose.t[r];
}

struct Shape {
    double half_size; // of the box, metres
    double near, far; // distances of the object's origin
    double fov;       // full field of view, radians
    bool planar;      // points on the object's z = 0 plane
};

// n points uniform in the box (a square when planar), at a pose drawn
// (sim::RandomPose within half the field of view) until every point lies
// within the field of view.
inline Instance random_instance(sim::NoiseSource &rng, int n, const Shape &shape)
{
    const auto box = [&] { return shape.half_size * (2.0 * rng.Uniform() - 1.0); };
    Instance out;
    out.n = n;
    for (;;) {
        const sim::Pose pose = sim::RandomPose(rng, shape.near, shape.far, 0.5 * shape.fov);
        out.truth = rigid(pose);
        out.distance = std::sqrt(pose.t[0] * pose.t[0] + pose.t[1] * pose.t[1] + pose.t[2] * pose.t[2]);
        bool inside = true;
        for (int i = 0; i < n && inside; ++i) {
            double *p = out.points[i];
            p[0] = box();
            p[1] = box();
            p[2] = shape.planar ? 0.0 : box();
            double s[3];
            apply(s, out.truth, p);
            const double norm = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            inside = s[1] > std::cos(0.5 * shape.fov) * norm;
            for (int k = 0; k < 3; ++k)
                out.rays[i][k] = s[k] / norm;
        }
        if (inside)
            return out;
    }
}

// The larger of the rotations' largest element difference and the
// translations' largest difference relative to scale.
// Infinite when b is not finite.
inline double pose_distance(const RigidPose &a, const RigidPose &b, double scale)
{
    double d = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(c < 3 ? b.R[r][c] : b.t[r]))
                return INFINITY;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(a.R[r][c] - b.R[r][c]));
        d = std::max(d, std::fabs(a.t[r] - b.t[r]) / scale);
    }
    return d;
}

} // namespace ray_test

#endif
