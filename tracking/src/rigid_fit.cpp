// SPDX-License-Identifier: MIT
#include "rigid_fit.h"

#include <cmath>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>

namespace orthopose::tracking::detail {

namespace {

using namespace linalg;

// The unit eigenvector of the largest eigenvalue of a symmetric 4 x 4
// matrix, by cyclic Jacobi rotations (as SymmetricEigen3 does for 3 x 3).
Vector<4> LargestEigenvector4(Matrix<4> A)
{
    Matrix<4> V{};
    for (int i = 0; i < 4; ++i)
        V[i][i] = 1;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0, scale = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
                (p == q ? scale : off) += A[p][q] * A[p][q];
        if (off <= 1e-30 * scale)
            break;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) {
                const double apq = A[p][q];
                if (std::fabs(apq) <= 1e-300)
                    continue;
                const double theta = (A[q][q] - A[p][p]) / (2 * apq);
                const double t = std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    const double akp = A[k][p], akq = A[k][q];
                    A[k][p] = c * akp - s * akq;
                    A[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double apk = A[p][k], aqk = A[q][k];
                    A[p][k] = c * apk - s * aqk;
                    A[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double vkp = V[k][p], vkq = V[k][q];
                    V[k][p] = c * vkp - s * vkq;
                    V[k][q] = s * vkp + c * vkq;
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (A[i][i] > A[best][best])
            best = i;
    return {V[0][best], V[1][best], V[2][best], V[3][best]};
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
    Mat33 S{}; // sum of (from - cf)(to - ct)^T
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 a = from[i] - cf, b = to[i] - ct;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                S[r][c] += a[r] * b[c];
    }
    const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2],
                 zx = S[2][0], zy = S[2][1], zz = S[2][2];
    const Matrix<4> N{{{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                       {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                       {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                       {xy - yx, zx + xz, yz + zy, -xx - yy + zz}}};
    Quaternion q = LargestEigenvector4(N);
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double &c : q)
        c /= norm;
    Pose pose;
    pose.R = RotationFromQuaternion(q);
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
