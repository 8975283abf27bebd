// SPDX-License-Identifier: MIT
// Rotations and station poses: look-at, placement around a target, random
// poses in a cone, and matrix forms.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {

// Rodrigues' formula for a right-handed turn about an axis of any non-zero length. A quarter turn
// about z gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), which takes x to y.
Mat33 RotationAbout(const Vec3& axis, double angle) {
    if (Norm(axis) == 0) throw std::invalid_argument("RotationAbout: the axis is zero");
    const auto [x, y, z] = Normalized(axis);
    const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
    return {{{x * x * v + c, x * y * v - z * s, x * z * v + y * s},
             {y * x * v + z * s, y * y * v + c, y * z * v - x * s},
             {z * x * v - y * s, z * y * v + x * s, z * z * v + c}}};
}

// Four independent normal draws have no preferred direction in four dimensions, so scaled to
// length 1 they form a uniformly distributed unit quaternion (w, x, y, z), and the rotations are
// uniform too.
Mat33 RandomRotation(NoiseSource& rng) {
    const std::array<double, 2> a = rng.GaussianPair(), b = rng.GaussianPair();
    const double inv = 1 / std::sqrt(a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1]);
    const double w = a[0] * inv, x = a[1] * inv, y = b[0] * inv, z = b[1] * inv;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

namespace {

Vec3 DirectionOf(double cos_off, double sin_off, double around) {
    return {sin_off * std::cos(around), cos_off, sin_off * std::sin(around)};
}

} // namespace

Vec3 ConeDirection(double off_axis, double around) {
    return DirectionOf(std::cos(off_axis), std::sin(off_axis), around);
}

Vec3 RandomConeDirection(NoiseSource& rng, double max_off_axis) {
    // Drawing the cosine evenly spreads directions evenly over the area of the cap; drawing the
    // angle evenly would crowd them at the axis. For a limit of 60 degrees, a draw of 0.5 gives a
    // cosine of 0.75, about 41 degrees off +y.
    const double cos_off = 1 - rng.Uniform() * (1 - std::cos(max_off_axis));
    const double around = -std::numbers::pi + 2 * std::numbers::pi * rng.Uniform();
    return DirectionOf(cos_off, std::sqrt(1 - cos_off * cos_off), around);
}

// The draws come in a fixed order, rotation, direction, distance, and changing it would change the
// poses a seed gives. The distance is uniform between near and far.
Pose RandomPose(NoiseSource& rng, double near, double far, double max_off_axis) {
    Pose pose;
    pose.R = RandomRotation(rng);
    const Vec3 direction = RandomConeDirection(rng, max_off_axis);
    pose.t = (near + (far - near) * rng.Uniform()) * direction;
    return pose;
}

Vec3 Apply(const Pose& pose, const Vec3& p_object) { return pose.R * p_object + pose.t; }

// Solves R * s + t = 0 for s: the station is the origin of its own frame, and this is that point
// in object coordinates.
Vec3 StationPosition(const Pose& pose) { return -1.0 * (Transposed(pose.R) * pose.t); }

// Row-major, with the translation at elements 3, 7 and 11.
Mat44 Matrix44(const Pose& pose) {
    Mat44 m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[4 * r + c] = pose.R[r][c];
        m[4 * r + 3] = pose.t[r];
    }
    m[15] = 1;
    return m;
}

Mat44 OrthoSolveForm(const Pose& pose) {
    Mat44 m = Matrix44(pose);
    // Only elements 4 to 6 change sign; the translation in element 7 stays. FromOrthoSolveForm
    // reverses this.
    for (int c = 0; c < 3; ++c) m[4 + c] = -m[4 + c];
    return m;
}

// Builds a pose whose rotation rows are the station's axes in world coordinates: y along the line
// of sight, x to the right, z completing the frame on the side of up.
Pose LookAt(const Vec3& station, const Vec3& target, const Vec3& up, double roll) {
    const Vec3 sight = target - station;
    const Vec3 right = Cross(sight, up);
    // The bound scales with both lengths, so it tests only the angle between sight and up. Written
    // as a negation, it also refuses NaN and a zero up.
    if (Norm(sight) == 0 || !(Norm(right) > 1e-12 * Norm(sight) * Norm(up)))
        throw std::invalid_argument("LookAt: the station is at the target or looks along up");
    const Vec3 ey = Normalized(sight);
    const Vec3 ex0 = Normalized(right);
    const Vec3 ez0 = Cross(ex0, ey);
    // Right-handed turn of the station's body about ey: x toward -z.
    const double c = std::cos(roll), s = std::sin(roll);
    const Vec3 ex = c * ex0 - s * ez0;
    const Vec3 ez = s * ex0 + c * ez0;
    Pose pose{{ex, ey, ez}, {}};
    // Sends the station to the origin, which puts the target at (0, distance, 0).
    pose.t = -1.0 * (pose.R * station);
    return pose;
}

Pose PlaceStation(const Placement& pl) {
    // A height below the distance keeps the square root real and leaves some horizontal offset,
    // without which LookAt would be looking along up.
    if (!(pl.distance > 0) || !(std::abs(pl.height) < pl.distance))
        throw std::invalid_argument("PlaceStation: need distance > 0 and |height| < distance");
    if (!(std::abs(pl.aim0) < std::numbers::pi / 2) || !(std::abs(pl.aim1) < std::numbers::pi / 2))
        throw std::invalid_argument("PlaceStation: aim angles must be below pi/2");
    if (Norm(pl.up) == 0) throw std::invalid_argument("PlaceStation: up is zero");
    const Vec3 up = Normalized(pl.up);
    // Strips the part of forward along up, so azimuth 0 is the horizontal part of forward, and
    // positive azimuths turn counterclockwise about up.
    const Vec3 level = pl.forward - Dot(pl.forward, up) * up;
    if (!(Norm(level) > 1e-9 * Norm(pl.forward)))
        throw std::invalid_argument("PlaceStation: forward must not be parallel to up");
    const Vec3 f = Normalized(level);
    const Vec3 h = std::cos(pl.azimuth) * f + std::sin(pl.azimuth) * Cross(up, f);
    // The distance is the straight line to the target: 5 with a height of 3 places the station 4
    // out and 3 up.
    const double horizontal = std::sqrt(pl.distance * pl.distance - pl.height * pl.height);
    const Pose aimed = LookAt(pl.target + horizontal * h + pl.height * up, pl.target, up, pl.roll);
    // Turn the station so that the target, now on its +y axis, appears at
    // (aim0, aim1), by the shortest arc from +y.
    const Vec3 aim = Normalized(Vec3{std::tan(pl.aim0), 1, std::tan(pl.aim1)});
    const Mat33 Q = linalg::RotationBetween({0, 1, 0}, aim);
    // Q turns the station's frame, so it multiplies both parts; the station's place in the world
    // cancels it and stays.
    return {Q * aimed.R, Q * aimed.t};
}

} // namespace orthopose::sim
