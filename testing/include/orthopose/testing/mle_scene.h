// Double-precision test scenes for the maximum-likelihood solver: a
// headset-like object with 32 sensors and their outward normals, poses within
// a cone about the station's view axis, the angles at which the station sees
// the sensors that face it (optionally with Gaussian noise), and pose errors.
#ifndef ORTHOPOSE_TESTING_MLE_SCENE_H
#define ORTHOPOSE_TESTING_MLE_SCENE_H

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <orthopose/solvers/mle_solve.h>

namespace mle_test {

struct Sensor {
    double p[3];
    double normal[3];
};

// station_from_object: p' = R p + t.
struct Rigid {
    double R[3][3];
    double t[3];
};

// Solver input for the sensors that the station sees.
struct Scene {
    float S[2][MLE_MAX_POINTS] = {};
    float X[3][MLE_MAX_POINTS] = {};
    int n = 0;
};

inline double deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

inline void normalise(double v[3])
{
    const double inv = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k)
        v[k] *= inv;
}

// A headset, 18 cm wide (x), 9 cm high (y), 9 cm deep (z), its front at +z:
// 16 sensors on the curved front, 4 on each side, 4 on top and 4 below.
inline std::vector<Sensor> headset()
{
    std::vector<Sensor> s;
    for (double x : {-0.075, -0.025, 0.025, 0.075})
        for (double y : {-0.03, -0.01, 0.01, 0.03}) {
            Sensor e{{x, y, 0.03 - 2.0 * x * x}, {4.0 * x, 0.0, 1.0}};
            normalise(e.normal);
            s.push_back(e);
        }
    for (double side : {-1.0, 1.0})
        for (double y : {-0.02, 0.02})
            for (double z : {-0.03, 0.0})
                s.push_back({{side * 0.09, y, z}, {side, 0.0, 0.0}});
    for (double up : {-1.0, 1.0})
        for (double x : {-0.05, -0.017, 0.017, 0.05})
            s.push_back({{x, up * 0.045, -0.01}, {0.0, up, 0.0}});
    return s;
}

// A flat square plate of 5 x 5 sensors, 20 cm across, facing +z.
inline std::vector<Sensor> plate()
{
    std::vector<Sensor> s;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            s.push_back({{-0.1 + 0.05 * i, -0.1 + 0.05 * j, 0.0}, {0.0, 0.0, 1.0}});
    return s;
}

// The object with every sensor moved by offset in its frame, so that the
// frame's origin lies away from the sensors.
inline std::vector<Sensor> shifted(std::vector<Sensor> sensors, const double offset[3])
{
    for (Sensor &s : sensors)
        for (int k = 0; k < 3; ++k)
            s.p[k] += offset[k];
    return sensors;
}

// The rotation of angle radians about the unit axis.
inline void axis_angle(double R[3][3], const double axis[3], double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    const double M[3][3] = {{c + k * x * x, k * x * y - s * z, k * x * z + s * y},
                            {k * x * y + s * z, c + k * y * y, k * y * z - s * x},
                            {k * x * z - s * y, k * y * z + s * x, c + k * z * z}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            R[r][col] = M[r][col];
}

// The object at distance along the direction that is off_axis away from the
// station's view axis (0, 1, 0), towards azimuth (0 along +x, pi/2 along +z),
// turned from "front towards the station" by roll about the view line, then
// by tilt about the object's x axis and by yaw about its y axis.
inline Rigid place(double distance, double off_axis, double azimuth, double roll, double tilt,
                   double yaw)
{
    const double dir[3] = {std::sin(off_axis) * std::cos(azimuth), std::cos(off_axis),
                           std::sin(off_axis) * std::sin(azimuth)};
    // Facing: object +z towards the station (-dir), object +y along station +z
    // made perpendicular to dir.
    double zf[3] = {-dir[0], -dir[1], -dir[2]};
    double up[3] = {0.0, 0.0, 1.0};
    const double along = up[0] * zf[0] + up[1] * zf[1] + up[2] * zf[2];
    for (int k = 0; k < 3; ++k)
        up[k] -= along * zf[k];
    normalise(up);
    const double xf[3] = {up[1] * zf[2] - up[2] * zf[1], up[2] * zf[0] - up[0] * zf[2],
                          up[0] * zf[1] - up[1] * zf[0]};
    double F[3][3]; // columns: object axes in the station frame
    for (int k = 0; k < 3; ++k) {
        F[k][0] = xf[k];
        F[k][1] = up[k];
        F[k][2] = zf[k];
    }
    double Rroll[3][3], Rtilt[3][3], Ryaw[3][3];
    axis_angle(Rroll, dir, roll);
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
    axis_angle(Rtilt, ex, tilt);
    axis_angle(Ryaw, ey, yaw);
    Rigid out{};
    double T1[3][3] = {}, T2[3][3] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                T1[r][c] += Rroll[r][k] * F[k][c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                T2[r][c] += T1[r][k] * Rtilt[k][c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                out.R[r][c] += T2[r][k] * Ryaw[k][c];
    for (int k = 0; k < 3; ++k)
        out.t[k] = distance * dir[k];
    return out;
}

// A pose drawn uniformly: distance in [near, far], direction uniform in the
// cone of half-angle max_off_axis about the view axis, rotation uniform.
inline Rigid random_pose(std::mt19937_64 &rng, double near, double far, double max_off_axis)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double cos_off = 1.0 - unit(rng) * (1.0 - std::cos(max_off_axis));
    const double off = std::acos(cos_off), az = 2.0 * std::numbers::pi * unit(rng);
    double q[4] = {gauss(rng), gauss(rng), gauss(rng), gauss(rng)};
    const double inv = 1.0 / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double w = q[0] * inv, x = q[1] * inv, y = q[2] * inv, z = q[3] * inv;
    Rigid out{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
               {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
               {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}},
              {}};
    const double d = near + (far - near) * unit(rng);
    out.t[0] = d * std::sin(off) * std::cos(az);
    out.t[1] = d * std::cos(off);
    out.t[2] = d * std::sin(off) * std::sin(az);
    return out;
}

inline void transform(double out[3], const Rigid &pose, const double p[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = pose.R[r][0] * p[0] + pose.R[r][1] * p[1] + pose.R[r][2] * p[2] + pose.t[r];
}

// The sensors whose normal is within 75 degrees of the direction to the
// station (every sensor when min_facing is -1), at most MLE_MAX_POINTS, with
// angles plus Gaussian noise of standard deviation noise (none when rng is
// null).
inline Scene observe(const Rigid &pose, const std::vector<Sensor> &sensors, double noise = 0.0,
                     std::mt19937_64 *rng = nullptr, double min_facing = 0.2588190451)
{
    Scene scene;
    std::normal_distribution<double> gauss(0.0, noise);
    for (const Sensor &s : sensors) {
        double p[3], n[3];
        transform(p, pose, s.p);
        for (int r = 0; r < 3; ++r)
            n[r] = pose.R[r][0] * s.normal[0] + pose.R[r][1] * s.normal[1] +
                   pose.R[r][2] * s.normal[2];
        const double dist = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double facing = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / dist;
        if (facing < min_facing || scene.n == MLE_MAX_POINTS)
            continue;
        double a0 = std::atan2(p[0], p[1]), a1 = std::atan2(p[2], p[1]);
        if (rng) {
            a0 += gauss(*rng);
            a1 += gauss(*rng);
        }
        scene.S[0][scene.n] = static_cast<float>(a0);
        scene.S[1][scene.n] = static_cast<float>(a1);
        for (int k = 0; k < 3; ++k)
            scene.X[k][scene.n] = static_cast<float>(s.p[k]);
        ++scene.n;
    }
    return scene;
}

// Rotation vector d with R_true = exp([d]x) R_est, and dt = t_true - t_est:
// the error in the convention of MleResult::cov.
inline void pose_error(double err[6], const Rigid &truth, const float T[4][4])
{
    double D[3][3] = {}; // R_true R_est^T
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                D[r][c] += truth.R[r][k] * static_cast<double>(T[c][k]);
    const double v[3] = {0.5 * (D[2][1] - D[1][2]), 0.5 * (D[0][2] - D[2][0]),
                         0.5 * (D[1][0] - D[0][1])};
    const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double angle = std::atan2(s, 0.5 * (D[0][0] + D[1][1] + D[2][2] - 1.0));
    const double f = s > 0.0 ? angle / s : 1.0;
    for (int k = 0; k < 3; ++k) {
        err[k] = f * v[k];
        err[3 + k] = truth.t[k] - static_cast<double>(T[k][3]);
    }
}

// Angle between the true and the estimated rotation, in degrees.
inline double rotation_error_deg(const Rigid &truth, const float T[4][4])
{
    double e[6];
    pose_error(e, truth, T);
    return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) * 180.0 / std::numbers::pi;
}

// Distance between the true and the estimated translation, in metres.
inline double position_error(const Rigid &truth, const float T[4][4])
{
    double e[6];
    pose_error(e, truth, T);
    return std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
}

} // namespace mle_test

#endif
