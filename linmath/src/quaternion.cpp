// SPDX-License-Identifier: MIT
// Quaternion algebra on (w, x, y, z). Sums run left to right as written, and
// every normalisation multiplies by one reciprocal of the length.
#include <orthopose/linmath.h>

#include <math.h>

void quatsetnone(Quat out) {
    out[0] = 1.0f;
    out[1] = out[2] = out[3] = 0.0f;
}

void quatcopy(Quat out, const Quat q) {
    for (int k = 0; k < 4; ++k) out[k] = q[k];
}

// Writes the product qz (x) qy (x) qx out in half-angle terms. With e = (pi/2, 0, 0), cx and sx
// are about 0.7071, the other cosines 1 and sines 0, so out is about (0.7071, 0.7071, 0, 0).
void quatfromeuler(Quat out, const Vec3 e) {
    const float cx = cosf(e[0] * 0.5f), sx = sinf(e[0] * 0.5f);
    const float cy = cosf(e[1] * 0.5f), sy = sinf(e[1] * 0.5f);
    const float cz = cosf(e[2] * 0.5f), sz = sinf(e[2] * 0.5f);
    out[0] = cz * (cx * cy) + sz * (sx * sy);
    out[1] = cz * (sx * cy) - sz * (cx * sy);
    out[2] = cz * (cx * sy) + sz * (sx * cy);
    out[3] = sz * (cx * cy) - cz * (sx * sy);
    // The product of unit factors is already unit in exact arithmetic; this only removes rounding
    // drift.
    quatnormalize(out, out);
}

// The doubled sums are entries of q's rotation matrix R: x is atan2(R21, R22), y is asin(-R20) and
// z is atan2(R10, R00).
void quattoeuler(Vec3 out, const Quat q) {
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    const float sx = w * x + y * z, cx = x * x + y * y;
    const float sy = w * y - z * x;
    const float sz = w * z + x * y, cz = y * y + z * z;
    out[0] = atan2f(sx + sx, 1.0f - (cx + cx));
    out[1] = asinf(sy + sy);
    out[2] = atan2f(sz + sz, 1.0f - (cz + cz));
}

void quatfromaxisangle(Quat out, const Vec3 axis, float angle) {
    Vec3 n;
    normalize3d(n, axis);
    const float s = sinf(angle * 0.5f), c = cosf(angle * 0.5f);
    out[0] = c;
    out[1] = n[0] * s;
    out[2] = n[1] * s;
    out[3] = n[2] * s;
    // A zero axis has already made the vector part NaN; the NaN length then spreads to out[0] as
    // well.
    quatnormalize(out, out);
}

float quatmagnitude(const Quat q) {
    return sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

float quatinvsqmagnitude(const Quat q) {
    return 1.0f / quatmagnitude(q);
}

// The length is computed in full before quatscale writes anything, which is why out may be q.
void quatnormalize(Quat out, const Quat q) {
    quatscale(out, q, quatinvsqmagnitude(q));
}

void quatgetconjugate(Quat out, const Quat q) {
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}

void quatgetreciprocal(Quat out, const Quat q) {
    const float r = quatinvsqmagnitude(q);
    quatgetconjugate(out, q);
    quatscale(out, out, r);
}

void quatsub(Quat out, const Quat a, const Quat b) {
    for (int k = 0; k < 4; ++k) out[k] = a[k] - b[k];
}

void quatadd(Quat out, const Quat a, const Quat b) {
    for (int k = 0; k < 4; ++k) out[k] = a[k] + b[k];
}

// Every row reads a[0] and b[0] again after out[0] is stored, hence the ban on overlap. Order
// matters: as a rotation, the result turns by b first, then by a.
void quatrotateabout(Quat out, const Quat a, const Quat b) {
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

void quatscale(Quat out, const Quat q, float s) {
    for (int k = 0; k < 4; ++k) out[k] = q[k] * s;
}

float quatinnerproduct(const Quat a, const Quat b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

void quatouterproduct(Vec3 out, const Quat a, const Quat b) {
    out[0] = a[0] * b[1] - a[1] * b[0] - a[2] * b[3] + a[3] * b[2];
    out[1] = a[0] * b[2] + a[1] * b[3] - a[2] * b[0] - a[3] * b[1];
    out[2] = a[0] * b[3] - a[1] * b[2] + a[2] * b[1] - a[3] * b[0];
}

// Swapping the factors flips the sign of the cross product terms, so they cancel in the average
// and only these remain.
void quatevenproduct(Quat out, const Quat a, const Quat b) {
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0];
    out[2] = a[0] * b[2] + a[2] * b[0];
    out[3] = a[0] * b[3] + a[3] * b[0];
}

void quatoddproduct(Vec3 out, const Quat a, const Quat b) {
    out[0] = a[2] * b[3] - a[3] * b[2];
    out[1] = a[3] * b[1] - a[1] * b[3];
    out[2] = a[1] * b[2] - a[2] * b[1];
}

void quatslerp(Quat out, const Quat a, const Quat b, float t) {
    Quat na, nb;
    quatnormalize(na, a);
    quatnormalize(nb, b);
    const float c = quatinnerproduct(na, nb);
    // Rounding can push c slightly past 1, making ss negative; the clamp below keeps sqrtf from
    // returning NaN.
    const float ss = 1.0f - c * c;
    const float sin_theta = ss > 0.0f ? sqrtf(ss) : 0.0f;
    const float theta = acosf(c);
    // A NaN theta fails this test; its c lies beyond +-1, so sin_theta is 0
    // and the midpoint below is taken.
    if (fabs((double)theta) < 0.001) {
        quatcopy(out, a);
        return;
    }
    // Angles near pi end here, where dividing by the tiny sine would magnify rounding error. The
    // midpoint does not depend on t.
    if (fabs((double)sin_theta) < 0.001) {
        quatadd(out, a, b);
        quatscale(out, out, 0.5f);
        return;
    }
    // At a right angle with t = 0.5, both weights are about 0.7071 and r is 1.
    const float wa = sinf((1.0f - t) * theta), wb = sinf(t * theta);
    const float r = 1.0f / sin_theta;
    for (int k = 0; k < 4; ++k) out[k] = (a[k] * wa + b[k] * wb) * r;
}

// The product is built in locals because quatrotateabout forbids overlap. rotated[0] is zero but
// for rounding and is dropped.
void quatrotatevector(Vec3 out, const Quat q, const Vec3 v) {
    const Quat pure = {0.0f, v[0], v[1], v[2]};
    Quat conj, p, rotated;
    quatgetconjugate(conj, q);
    quatrotateabout(p, q, pure);
    quatrotateabout(rotated, p, conj);
    for (int k = 0; k < 3; ++k) out[k] = rotated[k + 1];
}
