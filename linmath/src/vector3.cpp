// SPDX-License-Identifier: MIT
// 3-vector operations. Every normalisation multiplies by one reciprocal of the
// length, so results reproduce bit for bit.
#include <orthopose/linmath.h>

#include <math.h>

void cross3d(Vec3 out, const Vec3 a, const Vec3 b) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void sub3d(Vec3 out, const Vec3 a, const Vec3 b) {
    for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

void add3d(Vec3 out, const Vec3 a, const Vec3 b) {
    for (int k = 0; k < 3; ++k) out[k] = a[k] + b[k];
}

void scale3d(Vec3 out, const Vec3 a, float s) {
    for (int k = 0; k < 3; ++k) out[k] = a[k] * s;
}

void normalize3d(Vec3 out, const Vec3 a) {
    scale3d(out, a, 1.0f / magnitude3d(a));
}

float dot3d(const Vec3 a, const Vec3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

int compare3d(const Vec3 a, const Vec3 b, float eps) {
    if (!a || !b) return 0;
    for (int k = 2; k >= 0; --k) {
        if (a[k] - b[k] > eps) return 1;
        if (b[k] - a[k] > eps) return -1;
    }
    return 0;
}

void copy3d(Vec3 out, const Vec3 a) {
    for (int k = 0; k < 3; ++k) out[k] = a[k];
}

float magnitude3d(const Vec3 a) {
    return sqrtf(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

float anglebetween3d(const Vec3 a, const Vec3 b) {
    Vec3 ua, ub;
    normalize3d(ua, a);
    normalize3d(ub, b);
    double d = dot3d(ua, ub);
    // A NaN d fails both thresholds and stays NaN through acosf.
    if (d < -0.9999999) return 3.14159274f;
    if (d > 0.9999999) return 0.0f;
    return acosf((float)d);
}
