// SPDX-License-Identifier: MIT
// Conversions between quaternions and rotation matrices, the shortest-arc
// rotation between two directions, and the few 3x3 and 4x4 operations.
#include <orthopose/linmath.h>

#include <math.h>
#include <string.h>

namespace {

// Rotation of (w, x, y, z) / |(w, x, y, z)| into rows 0-2, columns 0-2 of a
// row-major matrix whose rows are `stride` floats apart.
void rotation_block(float *out, int stride, float w, float x, float y, float z) {
    const float r = 1.0f / sqrtf(w * w + x * x + y * y + z * z);
    w *= r;
    x *= r;
    y *= r;
    z *= r;
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx = x * x2, yy = y * y2, zz = z * z2;
    const float xy = x2 * y, xz = x2 * z, yz = y2 * z;
    const float wx = x2 * w, wy = y2 * w, wz = z2 * w;
    float *row0 = out, *row1 = out + stride, *row2 = out + 2 * stride;
    row0[0] = 1.0f - yy - zz;
    row0[1] = xy - wz;
    row0[2] = xz + wy;
    row1[0] = xy + wz;
    row1[1] = 1.0f - xx - zz;
    row1[2] = yz - wx;
    row2[0] = xz - wy;
    row2[1] = yz + wx;
    row2[2] = 1.0f - xx - yy;
}

// Twice the square root, as the sum of the root with itself.
float twice_sqrt(float u) {
    const float s = sqrtf(u);
    return s + s;
}

// big + 1 - small1 - small2, from the left in double, narrowed to float.
float diagonal_excess(float big, float small1, float small2) {
    return (float)((((double)big + 1.0) - (double)small1) - (double)small2);
}

}  // namespace

void quattomatrix(Mat44 out, const Quat q) {
    rotation_block(out, 4, q[0], q[1], q[2], q[3]);
    out[3] = out[7] = out[11] = 0.0f;
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}

void quatfrommatrix(Quat q, const Mat44 m) {
    // Computed whole before it is stored, so q may be m itself.
    Quat r;
    const float t = (m[0] + m[5]) + m[10];
    if (t > 0.0f) {
        const float s = twice_sqrt(t + 1.0f);
        r[0] = 0.25f * s;
        r[1] = (m[9] - m[6]) / s;
        r[2] = (m[2] - m[8]) / s;
        r[3] = (m[4] - m[1]) / s;
    } else if (m[0] > m[5] && m[0] > m[10]) {
        const float s = twice_sqrt(diagonal_excess(m[0], m[5], m[10]));
        r[0] = (m[9] - m[6]) / s;
        r[1] = 0.25f * s;
        r[2] = (m[1] + m[4]) / s;
        r[3] = (m[2] + m[8]) / s;
    } else if (m[5] > m[10]) {
        const float s = twice_sqrt(diagonal_excess(m[5], m[0], m[10]));
        r[0] = (m[2] - m[8]) / s;
        r[1] = (m[1] + m[4]) / s;
        r[2] = 0.25f * s;
        r[3] = (m[6] + m[9]) / s;
    } else {
        const float s = twice_sqrt(diagonal_excess(m[10], m[0], m[5]));
        r[0] = (m[4] - m[1]) / s;
        r[1] = (m[2] + m[8]) / s;
        r[2] = (m[6] + m[9]) / s;
        r[3] = 0.25f * s;
    }
    quatcopy(q, r);
}

void quattomatrix33(Mat33 *out, const float q[4]) {
    rotation_block(out->m, 3, q[3], q[0], q[1], q[2]);
}

Mat33 inverseM33(Mat33 m) {
    Mat33 t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.m[3 * r + c] = m.m[3 * c + r];
    return t;
}

void rotate_vec(Vec3 out, const Vec3 a, Mat33 m) {
    for (int c = 0; c < 3; ++c)
        out[c] = (a[0] * m.m[c] + a[1] * m.m[3 + c]) + a[2] * m.m[6 + c];
}

void quatfrom2vectors(float q[4], const Vec3 a, const Vec3 b) {
    Vec3 na, nb;
    normalize3d(na, a);
    normalize3d(nb, b);
    const float d = dot3d(na, nb);
    if (d >= 1.0f) {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    if (d < -0.999999f) {
        // Half-turn about an axis across a itself (not na).
        static const Vec3 unit_x = {1.0f, 0.0f, 0.0f}, unit_y = {0.0f, 1.0f, 0.0f};
        Vec3 axis;
        cross3d(axis, unit_x, a);
        if (fabsf(axis[0]) < 1e-35f && fabsf(axis[1]) < 1e-35f && fabsf(axis[2]) < 1e-35f)
            cross3d(axis, unit_y, a);
        normalize3d(axis, axis);
        normalize3d(axis, axis);
        // sinf of half the float pi is 1; its cosf is -4.371139e-8.
        q[0] = axis[0];
        q[1] = axis[1];
        q[2] = axis[2];
        q[3] = -4.371139e-8f;
    } else {
        const float s = sqrtf((d + 1.0f) + (d + 1.0f));
        const float r = 1.0f / s;
        q[0] = (na[2] * nb[1] - na[1] * nb[2]) * r;
        q[1] = (na[0] * nb[2] - na[2] * nb[0]) * r;
        q[2] = (na[1] * nb[0] - na[0] * nb[1]) * r;
        q[3] = s * 0.5f;
    }
    quatnormalize(q, q);
}

void rotation_between_vecs_to_m3(Mat33 *out, const Vec3 a, const Vec3 b) {
    float q[4];
    quatfrom2vectors(q, a, b);
    quattomatrix33(out, q);
}

void matrix44copy(Mat44 out, const Mat44 m) {
    memmove(out, m, sizeof(Mat44));
}

void matrix44transpose(Mat44 out, const Mat44 m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * r + c] = m[4 * c + r];
}
