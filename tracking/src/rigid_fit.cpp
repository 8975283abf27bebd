// SPDX-License-Identifier: MIT
#include "rigid_fit.h"

#include <cmath>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/linalg/symmetric_eigen.h>

namespace orthopose::tracking::detail {

namespace {

using namespace linalg;

// A unit vector perpendicular to the unit vector a.
Vec3 Perpendicular(const Vec3 &a)
{
    const Vec3 axis = std::fabs(a[0]) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return Normalized(Cross(a, axis));
}

} // namespace

std::optional<Pose> RigidFit(std::span<const Vec3> from, std::span<const Vec3> to)
{
    const std::size_t n = from.size();
    if (n == 0 || to.size() != n)
        return std::nullopt;
    Vec3 cf{}, ct{};
    for (std::size_t i = 0; i < n; ++i) {
        cf = cf + from[i];
        ct = ct + to[i];
    }
    cf = (1.0 / double(n)) * cf;
    ct = (1.0 / double(n)) * ct;
    // The cross-covariance M = sum (to - ct)(from - cf)^T = U S V^T; the
    // rotation is U diag(1, 1, det(U V^T)) V^T (Umeyama). V and S^2 come
    // from the eigen-decomposition of M^T M, U's columns from M V / s, the
    // ones of vanishing s completed to a right-handed basis.
    Mat33 M{};
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 a = from[i] - cf, b = to[i] - ct;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                M[r][c] += b[r] * a[c];
    }
    const SymmetricEigen e = SymmetricEigen3(Transposed(M) * M);
    const double largest = std::fmax(e.values[0], 0.0);
    Vec3 u[3], v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = {e.vectors[0][k], e.vectors[1][k], e.vectors[2][k]};
    const auto column = [&](int k) { return Normalized(M * v[k]); };
    if (!(largest > 0))
        return Pose{kIdentity3, ct - cf}; // the points coincide: no turn
    u[0] = column(0);
    if (e.values[1] > 1e-20 * largest) {
        u[1] = column(1);
        // Gram-Schmidt against u0, which rounding leaves a little off.
        u[1] = Normalized(u[1] - Dot(u[1], u[0]) * u[0]);
    } else {
        // Collinear points: any turn about their line fits them.
        u[1] = Perpendicular(u[0]);
        v[1] = Perpendicular(v[0]);
        v[2] = Cross(v[0], v[1]);
    }
    // The third pair: right-handed on both sides, which makes the rotation
    // proper (the sign of a non-vanishing third singular value is kept
    // only where it is positive; a reflection is not a rotation).
    u[2] = Cross(u[0], u[1]);
    if (Dot(Cross(v[0], v[1]), v[2]) < 0)
        v[2] = -1.0 * v[2];
    Pose pose;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.R[r][c] = u[0][r] * v[0][c] + u[1][r] * v[1][c] + u[2][r] * v[2][c];
    pose.t = ct - pose.R * cf;
    return pose;
}

std::optional<Vec3> ClosestPointOfLines(std::span<const Vec3> origins, std::span<const Vec3> directions)
{
    if (origins.size() < 2 || directions.size() != origins.size())
        return std::nullopt;
    Matrix<3> A{};
    Vec3 b{};
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const Vec3 &d = directions[i];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const double m = (r == c ? 1.0 : 0.0) - d[r] * d[c];
                A[r][c] += m;
                b[r] += m * origins[i][c];
            }
    }
    const Cholesky<3> chol(A);
    if (!chol.PositiveDefinite() || chol.SmallestPivotRatio() < 1e-8)
        return std::nullopt;
    return chol.Solve(b);
}

} // namespace orthopose::tracking::detail
