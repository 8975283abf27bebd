// Synthetic sweep measurements of a small rigid object seen by one base
// station, computed in double precision from a known pose. Shared by the
// solver tests and benchmarks.
#ifndef ORTHOPOSE_TESTING_STATION_SCENE_H
#define ORTHOPOSE_TESTING_STATION_SCENE_H

#include <cmath>
#include <random>

#include <orthopose/solvers/ortho_solve.h>

namespace scene {

struct Rotation {
    double m[3][3];
};

// Right-handed turn by angle (radians) about the unit direction of axis.
inline Rotation rotation_about(double ax, double ay, double az, double angle)
{
    const double len = std::sqrt(ax * ax + ay * ay + az * az);
    const double x = ax / len, y = ay / len, z = az / len;
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    return {{{x * x * v + c, x * y * v - z * s, x * z * v + y * s},
             {y * x * v + z * s, y * y * v + c, y * z * v - x * s},
             {z * x * v - y * s, z * y * v + x * s, z * z * v + c}}};
}

// Solver input arrays, filled in columns 0 to n - 1.
struct Points {
    float S_in[2][ORTHO_MAX_POINTS] = {};
    float X_in[3][ORTHO_MAX_POINTS] = {};
    int n = 0;
};

// n sensor positions spread over a box of half-size `radius` around the
// object's origin, reproducible from `seed`.
inline Points object_points(int n, double radius, unsigned seed)
{
    Points pts;
    pts.n = n;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> coord(-radius, radius);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            pts.X_in[k][i] = static_cast<float>(coord(gen));
    return pts;
}

// Station seeing the object at station_from_object = [R | t]: a point p is
// at q = R p + t in the station's frame and seen at atan2(qx, qy) and
// atan2(qz, qy).
struct Pose {
    Rotation R;
    double t[3];

    void apply(const double p[3], double q[3]) const
    {
        for (int r = 0; r < 3; ++r)
            q[r] = R.m[r][0] * p[0] + R.m[r][1] * p[1] + R.m[r][2] * p[2] + t[r];
    }
};

inline void measure(Points &pts, const Pose &pose)
{
    for (int i = 0; i < pts.n; ++i) {
        const double p[3] = {pts.X_in[0][i], pts.X_in[1][i], pts.X_in[2][i]};
        double q[3];
        pose.apply(p, q);
        pts.S_in[0][i] = static_cast<float>(std::atan2(q[0], q[1]));
        pts.S_in[1][i] = static_cast<float>(std::atan2(q[2], q[1]));
    }
}

// A headset-sized object (sensors within 10 cm of its origin along each
// axis) some metres in front of the station, slightly off its axis, turned
// arbitrarily.
inline Pose far_pose(double distance = 2.5)
{
    return {rotation_about(0.3, -0.8, 0.5, 0.9), {0.12, distance, -0.07}};
}

inline Points far_scene(int n, unsigned seed = 7, double distance = 2.5)
{
    Points pts = object_points(n, 0.1, seed);
    measure(pts, far_pose(distance));
    return pts;
}

} // namespace scene

#endif
