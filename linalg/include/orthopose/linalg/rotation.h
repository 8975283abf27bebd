// SPDX-License-Identifier: MIT
// Rotations in double precision: as 3x3 matrices (proper and orthonormal,
// acting on column vectors), as rotation vectors v = theta n (a right-handed
// turn by theta radians about the unit axis n), and as unit quaternions.
//
// Quaternion layout: (w, x, y, z), scalar first, as everywhere in this
// project: q = (cos(theta/2), sin(theta/2) n).
//
// The matrix arguments are assumed orthonormal to rounding; nothing
// re-orthonormalises them first.
#ifndef ORTHOPOSE_LINALG_ROTATION_H
#define ORTHOPOSE_LINALG_ROTATION_H

#include <cmath>

#include <orthopose/linalg/matrix3.h>

namespace orthopose::linalg {

using Quaternion = Vector<4>; // w, x, y, z

// exp([v]x), by Rodrigues' formula R = I + a [v]x + b [v]x^2 with
// a = sin(theta) / theta and b = (1 - cos(theta)) / theta^2. Below 1e-4 rad
// the two coefficients come from their series 1 - theta^2/6 and
// 1/2 - theta^2/24, which are exact to double precision there and avoid the
// cancellation in 1 - cos(theta).
inline Mat33 RotationFromVector(const Vec3 &v)
{
    const double theta2 = Dot(v, v);
    double a;
    double b;
    if (theta2 < 1e-8) {
        a = 1.0 - theta2 / 6.0;
        b = 0.5 - theta2 / 24.0;
    } else {
        const double theta = std::sqrt(theta2);
        a = std::sin(theta) / theta;
        b = (1.0 - std::cos(theta)) / theta2;
    }
    Mat33 out;
    out[0][0] = 1.0 - b * (v[1] * v[1] + v[2] * v[2]);
    out[1][1] = 1.0 - b * (v[0] * v[0] + v[2] * v[2]);
    out[2][2] = 1.0 - b * (v[0] * v[0] + v[1] * v[1]);
    out[0][1] = b * v[0] * v[1] - a * v[2];
    out[1][0] = b * v[0] * v[1] + a * v[2];
    out[0][2] = b * v[0] * v[2] + a * v[1];
    out[2][0] = b * v[0] * v[2] - a * v[1];
    out[1][2] = b * v[1] * v[2] - a * v[0];
    out[2][1] = b * v[1] * v[2] + a * v[0];
    return out;
}

// The skew part of R, (R21 - R12, R02 - R20, R10 - R01) = 2 sin(theta) n.
constexpr Vec3 SkewPart(const Mat33 &R)
{
    return {R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
}

// The angle of R in [0, pi], from both its skew part (2 sin theta) and its
// trace (1 + 2 cos theta) by atan2, so that it stays accurate near 0 and
// near pi, where acos of the trace alone would lose half the digits.
inline double RotationAngle(const Mat33 &R)
{
    const double trace = R[0][0] + R[1][1] + R[2][2];
    return std::atan2(Norm(SkewPart(R)), trace - 1);
}

// log(R): the rotation vector v with RotationFromVector(v) = R and
// |v| = RotationAngle(R) in [0, pi]. Up to a right angle the axis is the
// skew part's direction. Beyond it the skew part shrinks towards 0 at pi and
// its direction loses accuracy, so the axis comes instead from the symmetric
// part, (R + R^T)/2 - cos(theta) I = (1 - cos(theta)) n n^T: its row with the
// largest diagonal entry, normalised, with the sign of the skew part. At pi
// exactly both signs are the same rotation.
inline Vec3 RotationVector(const Mat33 &R)
{
    const Vec3 skew = SkewPart(R);
    const double sin2 = Norm(skew); // 2 sin(theta)
    const double cos2 = R[0][0] + R[1][1] + R[2][2] - 1; // 2 cos(theta)
    const double theta = std::atan2(sin2, cos2);
    if (cos2 >= 0)
        return (sin2 > 0 ? theta / sin2 : 0.5) * skew;
    const double cos_theta = 0.5 * cos2;
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (R[i][i] > R[k][k])
            k = i;
    Vec3 row;
    for (int j = 0; j < 3; ++j)
        row[j] = 0.5 * (R[k][j] + R[j][k]) - (j == k ? cos_theta : 0.0);
    const Vec3 n = Normalized(row);
    return (Dot(n, skew) < 0 ? -theta : theta) * n;
}

// The rotation that turns the unit vector a onto the unit vector b along the
// shortest arc: I + [k]x + [k]x^2 / (1 + a . b) with k = a x b. Undefined
// for b = -a, where no arc is the shortest.
inline Mat33 RotationBetween(const Vec3 &a, const Vec3 &b)
{
    const Mat33 K = Skew(Cross(a, b));
    const double c = 1.0 / (1.0 + Dot(a, b));
    const Mat33 K2 = K * K;
    Mat33 out;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            out[r][col] = kIdentity3[r][col] + K[r][col] + c * K2[r][col];
    return out;
}

// The rotation of the unit quaternion q; q need not be normalised to the
// last bit, but the result is orthonormal only as far as q is unit.
constexpr Mat33 RotationFromQuaternion(const Quaternion &q)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// The unit quaternion of R with w >= 0, by Shepperd's method: the largest
// of 4w^2 = 1 + trace and 4x^2, 4y^2, 4z^2 = 1 + 2 R_kk - trace is taken
// from the diagonal, where it is far from 0, and the other three components
// from the off-diagonal sums and differences divided by it. The result is
// normalised at the end, so R need be orthonormal only to rounding.
inline Quaternion QuaternionFromRotation(const Mat33 &R)
{
    const double r00 = R[0][0], r11 = R[1][1], r22 = R[2][2];
    const double d21 = R[2][1] - R[1][2], d02 = R[0][2] - R[2][0], d10 = R[1][0] - R[0][1];
    const double s01 = R[0][1] + R[1][0], s02 = R[0][2] + R[2][0], s12 = R[1][2] + R[2][1];
    const double trace = r00 + r11 + r22;
    double w, x, y, z;
    if (trace >= r00 && trace >= r11 && trace >= r22) {
        const double s = 2.0 * std::sqrt(1.0 + trace); // 4 |w|
        w = 0.25 * s, x = d21 / s, y = d02 / s, z = d10 / s;
    } else if (r00 >= r11 && r00 >= r22) {
        const double s = 2.0 * std::sqrt(1.0 + r00 - r11 - r22); // 4 |x|
        w = d21 / s, x = 0.25 * s, y = s01 / s, z = s02 / s;
    } else if (r11 >= r22) {
        const double s = 2.0 * std::sqrt(1.0 - r00 + r11 - r22); // 4 |y|
        w = d02 / s, x = s01 / s, y = 0.25 * s, z = s12 / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 - r00 - r11 + r22); // 4 |z|
        w = d10 / s, x = s02 / s, y = s12 / s, z = 0.25 * s;
    }
    const double inv = std::copysign(1.0, w) / std::sqrt(w * w + x * x + y * y + z * z);
    return {w * inv, x * inv, y * inv, z * inv};
}

} // namespace orthopose::linalg

#endif
