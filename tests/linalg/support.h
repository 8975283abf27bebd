// SPDX-License-Identifier: MIT
// Shared helpers for the linalg tests: component-wise comparisons that name
// the component, a rotation check, seeded random inputs, and an axis-angle
// rotation computed independently in long double.
#ifndef ORTHOPOSE_TESTS_LINALG_SUPPORT_H
#define ORTHOPOSE_TESTS_LINALG_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>

#include <orthopose/linalg/matrix3.h>

namespace linalg_test {

using namespace orthopose::linalg;

template <std::size_t N>
::testing::AssertionResult near(const Vector<N> &actual, const Vector<N> &expected, double tol)
{
    for (std::size_t k = 0; k < N; ++k)
        if (!(std::fabs(actual[k] - expected[k]) <= tol))
            return ::testing::AssertionFailure() << "component " << k << " is " << actual[k]
                                                 << ", expected " << expected[k] << " within " << tol;
    return ::testing::AssertionSuccess();
}

template <std::size_t N>
::testing::AssertionResult near(const Matrix<N> &actual, const Matrix<N> &expected, double tol)
{
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t c = 0; c < N; ++c)
            if (!(std::fabs(actual[r][c] - expected[r][c]) <= tol))
                return ::testing::AssertionFailure()
                       << "entry (" << r << ", " << c << ") is " << actual[r][c] << ", expected "
                       << expected[r][c] << " within " << tol;
    return ::testing::AssertionSuccess();
}

// Orthonormal rows to tol and determinant +1.
inline ::testing::AssertionResult is_rotation(const Mat33 &R, double tol)
{
    const Mat33 RRt = R * Transposed(R);
    if (!near(RRt, kIdentity3, tol))
        return ::testing::AssertionFailure() << "R R^T is not I: " << near(RRt, kIdentity3, tol).message();
    if (!(std::fabs(Determinant(R) - 1) <= tol))
        return ::testing::AssertionFailure() << "determinant " << Determinant(R);
    return ::testing::AssertionSuccess();
}

// The rotation by angle radians about the unit axis n,
// cos I + sin [n]x + (1 - cos) n n^T, evaluated in long double.
inline Mat33 axis_angle(const Vec3 &n, long double angle)
{
    const long double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    const long double x = n[0], y = n[1], z = n[2];
    const long double m[3][3] = {{c + k * x * x, k * x * y - s * z, k * x * z + s * y},
                                 {k * x * y + s * z, c + k * y * y, k * y * z - s * x},
                                 {k * x * z - s * y, k * y * z + s * x, c + k * z * z}};
    Mat33 out;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            out[r][col] = static_cast<double>(m[r][col]);
    return out;
}

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }

    Vec3 vector(double scale) { return {uniform(-scale, scale), uniform(-scale, scale), uniform(-scale, scale)}; }

    Vec3 unit()
    {
        for (;;) {
            const Vec3 v = vector(1.0);
            const double n = Norm(v);
            if (n > 0.1 && n <= 1.0)
                return (1.0 / n) * v;
        }
    }

    // Uniform over the rotations: a uniform axis and the angle's density
    // (1 - cos) / pi, drawn by rejection.
    Mat33 rotation()
    {
        for (;;) {
            const double angle = uniform(0.0, std::numbers::pi);
            if (uniform(0.0, 2.0) <= 1 - std::cos(angle))
                return axis_angle(unit(), angle);
        }
    }

private:
    std::mt19937_64 engine_;
};

} // namespace linalg_test

#endif
