// SPDX-License-Identifier: MIT
// Shared helpers for the linmath tests: exact float comparison, matchers that
// accept q and -q or check orthonormality, seeded random inputs, and rotations
// computed independently in double precision.
#ifndef ORTHOPOSE_TESTS_LINMATH_SUPPORT_H
#define ORTHOPOSE_TESTS_LINMATH_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include <orthopose/linmath.h>

namespace linmath_test {

// Same bits, so a -0 differs from a 0; any NaN equals any NaN.
inline bool same_float(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <std::size_t N>
::testing::AssertionResult same_floats(const float *actual, const std::array<float, N> &expected) {
    for (std::size_t k = 0; k < N; ++k)
        if (!same_float(actual[k], expected[k]))
            return ::testing::AssertionFailure()
                   << "component " << k << " is " << actual[k] << (std::signbit(actual[k]) ? " (sign set)" : "")
                   << ", expected " << expected[k] << (std::signbit(expected[k]) ? " (sign set)" : "");
    return ::testing::AssertionSuccess();
}

template <std::size_t N>
::testing::AssertionResult near_floats(const float *actual, const std::array<double, N> &expected, double tol) {
    for (std::size_t k = 0; k < N; ++k)
        if (!(std::fabs(actual[k] - expected[k]) <= tol))
            return ::testing::AssertionFailure()
                   << "component " << k << " is " << actual[k] << ", expected " << expected[k] << " within " << tol;
    return ::testing::AssertionSuccess();
}

// A quaternion and its negation stand for the same rotation.
inline ::testing::AssertionResult same_rotation(const Quat actual, const Quat expected, double tol) {
    double plus = 0, minus = 0;
    for (int k = 0; k < 4; ++k) {
        plus = std::fmax(plus, std::fabs(actual[k] - expected[k]));
        minus = std::fmax(minus, std::fabs(actual[k] + expected[k]));
    }
    if (std::fmin(plus, minus) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                         << actual[3] << ") is neither +- (" << expected[0] << ", " << expected[1]
                                         << ", " << expected[2] << ", " << expected[3] << ")";
}

// Rows 0-2, columns 0-2 of a matrix whose rows are `stride` floats apart form
// a rotation: orthonormal rows and determinant +1.
inline ::testing::AssertionResult is_rotation(const float *m, int stride, double tol) {
    auto at = [&](int r, int c) { return (double)m[r * stride + c]; };
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
            const double dot = at(r, 0) * at(s, 0) + at(r, 1) * at(s, 1) + at(r, 2) * at(s, 2);
            if (std::fabs(dot - (r == s ? 1.0 : 0.0)) > tol)
                return ::testing::AssertionFailure() << "rows " << r << " and " << s << " have dot " << dot;
        }
    const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                       at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                       at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    if (std::fabs(det - 1.0) > tol) return ::testing::AssertionFailure() << "determinant " << det;
    return ::testing::AssertionSuccess();
}

// Seeded source of test inputs, so that every run sees the same cases.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }

    void vector(Vec3 out, float scale = 10.0f) {
        for (int k = 0; k < 3; ++k) out[k] = uniform(-scale, scale);
    }

    // A unit quaternion drawn evenly over all rotations, then scaled by `scale`.
    void quaternion(Quat out, float scale = 1.0f) {
        std::normal_distribution<double> normal;
        double q[4], len2 = 0;
        for (double &c : q) {
            c = normal(engine_);
            len2 += c * c;
        }
        for (int k = 0; k < 4; ++k) out[k] = (float)(q[k] / std::sqrt(len2) * scale);
    }

private:
    std::mt19937 engine_;
};

// Double-precision references.
using Vec3d = std::array<double, 3>;
using Mat3d = std::array<double, 9>;  // row-major

inline Mat3d matmul(const Mat3d &a, const Mat3d &b) {
    Mat3d p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) p[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return p;
}

inline Vec3d mat_times_vec(const Mat3d &m, const float v[3]) {
    Vec3d out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r] += m[3 * r + c] * v[c];
    return out;
}

// Right-handed turn by angle about the axis (any length), by Rodrigues' formula.
inline Mat3d axis_angle_matrix(const float axis[3], double angle) {
    const double len = std::sqrt((double)axis[0] * axis[0] + (double)axis[1] * axis[1] + (double)axis[2] * axis[2]);
    const double x = axis[0] / len, y = axis[1] / len, z = axis[2] / len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
            t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
            t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

}  // namespace linmath_test

#endif
