// SPDX-License-Identifier: MIT
// Double-precision 3-vectors and 3x3 matrices as plain std::array values,
// which copy, compare and brace-initialise like the numbers they hold.
//
// Mat33 holds rows: m[r][c] is row r, column c, and a matrix acts on column
// vectors, (m * v)[r] = m[r] . v. Every sum below is taken left to right in
// index order, exactly as written, so a result reproduces bit for bit
// wherever the same operation is used (the build keeps -ffp-contract=off).
// Everything takes and returns values, so an output never aliases an input.
//
// The operators are declared in orthopose::linalg, where argument-dependent
// lookup does not look for std::array operands: bring them into the scope
// that uses them with `using namespace orthopose::linalg;` or with
// using-declarations.
#ifndef ORTHOPOSE_LINALG_MATRIX3_H
#define ORTHOPOSE_LINALG_MATRIX3_H

#include <array>
#include <cmath>
#include <cstddef>

namespace orthopose::linalg {

template <std::size_t N>
using Vector = std::array<double, N>;
// N rows of N entries.
template <std::size_t N>
using Matrix = std::array<Vector<N>, N>;

using Vec3 = Vector<3>;
using Mat33 = Matrix<3>;

inline constexpr Mat33 kIdentity3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

constexpr Vec3 operator+(const Vec3 &a, const Vec3 &b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

constexpr Vec3 operator-(const Vec3 &a, const Vec3 &b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

constexpr Vec3 operator*(double s, const Vec3 &a) { return {s * a[0], s * a[1], s * a[2]}; }

constexpr double Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline double Norm(const Vec3 &a) { return std::sqrt(Dot(a, a)); }

// a times the reciprocal of its length; NaN for a zero vector.
inline Vec3 Normalized(const Vec3 &a) { return (1.0 / Norm(a)) * a; }

constexpr Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// [v]x, the matrix of the cross product: Skew(v) * b = v x b, though not
// always to the bit (its zeros enter the sums).
constexpr Mat33 Skew(const Vec3 &v)
{
    return {{{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}}};
}

constexpr Vec3 operator*(const Mat33 &m, const Vec3 &v)
{
    return {Dot(m[0], v), Dot(m[1], v), Dot(m[2], v)};
}

constexpr Mat33 operator*(const Mat33 &a, const Mat33 &b)
{
    Mat33 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return out;
}

constexpr Mat33 Transposed(const Mat33 &m)
{
    return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}

// By cofactors along row 0: +1 for a rotation, -1 for a reflection.
constexpr double Determinant(const Mat33 &m)
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

} // namespace orthopose::linalg

#endif
